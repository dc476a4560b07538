// Grant origins of the access checker: a constructor string whose missing
// path, query and fragment match anything.
#include "velmo/web/url.h"
#include "velmo/web/url_pattern.h"
#include "velmo/web/url_pattern_internal.h"

namespace velmo::web {

Result<OriginPattern> compile_origin_pattern(std::string_view origin_text) {
  auto init = url_pattern_detail::parse_constructor_string(url_pattern_detail::to_usv_string(origin_text));
  if (!init) return init.error();
  if (!init->protocol) return Error{"an origin pattern needs a scheme: '" + std::string(origin_text) + "'"};
  const auto wildcard_if_empty = [](std::optional<std::string>& field) {
    if (!field || field->empty()) field = "*";
  };
  wildcard_if_empty(init->search);
  wildcard_if_empty(init->hash);
  if (init->pathname == "/") init->pathname.reset();
  wildcard_if_empty(init->pathname);
  // A host without a port already has the empty port from the constructor
  // string parser: only the scheme's default port matches.
  auto pattern = UrlPattern::create(init.value());
  if (!pattern) return pattern.error();
  return OriginPattern(std::string(origin_text), std::move(pattern.value()));
}

bool OriginPattern::matches(std::string_view url) const {
  auto parsed = Url::parse(url);
  return parsed && pattern_.test(*parsed);
}

}  // namespace velmo::web
