// Compiled regular expressions of URL patterns: PCRE2 code translated from
// the ECMAScript expressions the standard generates, matched with bounded work.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>
#include <string>

#include "velmo/web/url_pattern_internal.h"

namespace velmo::web::url_pattern_detail {

namespace {

// Bounds on the work of one match, so that no pattern and input can make
// matching hang or grow without limit.
constexpr std::uint32_t MATCH_LIMIT = 1'000'000;
constexpr std::uint32_t DEPTH_LIMIT = 100'000;
constexpr std::uint32_t HEAP_LIMIT_KIB = 16 * 1024;

struct MatchDataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};

// The callout of the hidden groups: a hidden group that matched the empty
// string fails the iteration (a positive return backtracks).
int reject_empty_iteration(pcre2_callout_block* block, void*) {
  if (block->callout_string == nullptr) return 0;
  const std::string text(reinterpret_cast<const char*>(block->callout_string), block->callout_string_length);
  const auto group = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  if (group == 0 || group >= block->capture_top) return 0;
  return block->offset_vector[2 * group] == block->offset_vector[2 * group + 1] ? 1 : 0;
}

}  // namespace

void Pcre2CodeDeleter::operator()(void* code) const {
  pcre2_code_free(static_cast<pcre2_code*>(code));
}

Result<RegExp> RegExp::create(std::string_view ecmascript_source, IgnoreCase ignore_case) {
  auto translated = translate_ecmascript_regexp(ecmascript_source, ignore_case);
  if (!translated) return translated.error();
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
  if (ignore_case == IgnoreCase::Yes) options |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->pattern.data()), translated->pattern.size(),
                                   options, &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error_code, message, sizeof message);
    return Error{std::string("invalid regular expression: ") + reinterpret_cast<const char*>(message)};
  }
  RegExp regexp;
  regexp.code_ = std::shared_ptr<void>(code, Pcre2CodeDeleter{});
  regexp.translated_ = std::move(translated.value());
  return regexp;
}

std::optional<std::vector<std::optional<std::string>>> RegExp::exec(std::string_view input) const {
  const auto* code = static_cast<const pcre2_code*>(code_.get());
  if (code == nullptr) return std::nullopt;
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code, nullptr));
  std::unique_ptr<pcre2_match_context, MatchContextFree> context(pcre2_match_context_create(nullptr));
  if (!data || !context) return std::nullopt;
  pcre2_set_match_limit(context.get(), MATCH_LIMIT);
  pcre2_set_depth_limit(context.get(), DEPTH_LIMIT);
  pcre2_set_heap_limit(context.get(), HEAP_LIMIT_KIB);
  pcre2_set_callout(context.get(), reject_empty_iteration, nullptr);
  const int rc =
      pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(), 0, 0, data.get(), context.get());
  if (rc < 0) return std::nullopt;  // no match, a work limit, or text that is not UTF-8
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  std::vector<std::optional<std::string>> captures;
  captures.reserve(translated_.capture_groups.size());
  for (const std::uint32_t i : translated_.capture_groups) {
    const PCRE2_SIZE start = ovector[2 * i];
    const PCRE2_SIZE end = ovector[2 * i + 1];
    if (start == PCRE2_UNSET || end < start) {
      captures.emplace_back(std::nullopt);
    } else {
      captures.emplace_back(std::string(input.substr(start, end - start)));
    }
  }
  return captures;
}

}  // namespace velmo::web::url_pattern_detail
