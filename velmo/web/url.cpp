/*
 * Maps the special schemes to their default ports, exposes percent-encoding and decoding over the
 * shared byte sets, and wraps UrlParser::run to parse into a Url record or, given a state
 * override, to change one record in place. The getters and href read the record's fields (scheme_,
 * credentials, host_, port_, path_ or opaque_path_, query_, fragment_) and add the separators.
 * Each setter first checks the URL Standard's preconditions. It then either writes a field
 * directly or runs the parser on the same record from one state.
 */
#include "velmo/web/url.h"

#include <algorithm>
#include <array>

#include "velmo/support/utf8.h"
#include "velmo/web/url_charsets.h"
#include "velmo/web/url_parser.h"

namespace velmo::web {

namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

// URL Standard, "special scheme".
constexpr std::array<SpecialScheme, 6> SPECIAL_SCHEMES{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// The switch on length, plus the first letter where two schemes share a length, leaves one
// candidate, and the final comparison confirms it. For example "wss" (size 3, not 'f') picks entry
// 5 and matches, while "ftx" picks "ftp" and fails the comparison. Only exact lower-case names
// match, so "HTTP" gives nullptr.
const SpecialScheme* find_special(std::string_view scheme) {
  // Called several times for every URL parsed: the length and the first
  // letter leave at most one candidate to compare.
  auto candidate = [&]() -> const SpecialScheme* {
    switch (scheme.size()) {
      case 2:
        return &SPECIAL_SCHEMES[4];  // ws
      case 3:
        return scheme[0] == 'f' ? &SPECIAL_SCHEMES[0] : &SPECIAL_SCHEMES[5];  // ftp, wss
      case 4:
        return scheme[0] == 'f' ? &SPECIAL_SCHEMES[1] : &SPECIAL_SCHEMES[2];  // file, http
      case 5:
        return &SPECIAL_SCHEMES[3];  // https
      default:
        return nullptr;
    }
  }();
  return candidate != nullptr && candidate->name == scheme ? candidate : nullptr;
}

const detail::ByteSet& byte_set(PercentEncodeSet set) {
  switch (set) {
    case PercentEncodeSet::C0Control:
      return detail::C0_CONTROL_SET;
    case PercentEncodeSet::Fragment:
      return detail::FRAGMENT_SET;
    case PercentEncodeSet::Query:
      return detail::QUERY_SET;
    case PercentEncodeSet::SpecialQuery:
      return detail::SPECIAL_QUERY_SET;
    case PercentEncodeSet::Path:
      return detail::PATH_SET;
    case PercentEncodeSet::Userinfo:
      return detail::USERINFO_SET;
    case PercentEncodeSet::Component:
      return detail::COMPONENT_SET;
    case PercentEncodeSet::FormUrlencoded:
      return detail::FORM_URLENCODED_SET;
  }
  // Reached only when `set` holds a value other than the named enumerators.
  return detail::C0_CONTROL_SET;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return find_special(scheme) != nullptr;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  const SpecialScheme* s = find_special(scheme);
  return s ? s->port : std::nullopt;
}

std::string percent_encode(std::string_view input, PercentEncodeSet set) {
  std::string replaced;
  // Ill-formed UTF-8 is replaced before encoding, so only well-formed text is percent-encoded;
  // `replaced` must outlive `input`, which then views it.
  if (!support::is_valid_utf8(input)) {
    replaced = support::utf8_replace_invalid(input);
    input = replaced;
  }
  std::string out;
  out.reserve(input.size());
  detail::append_encoded(out, input, byte_set(set));
  return out;
}

std::string percent_decode(std::string_view input) {
  return detail::percent_decode_bytes(input);
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  // Parsed in place and returned as the one named result, so that the record
  // is never moved.
  std::optional<Url> url(std::in_place);
  if (!UrlParser::run(input, base, *url, std::nullopt)) url.reset();
  return url;
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  // A base that fails to parse fails the whole call, and `input` is never parsed.
  auto parsed_base = parse(base);
  if (!parsed_base) return std::nullopt;
  return parse(input, &*parsed_base);
}

bool Url::parse_with_override(std::string_view input, Url& url, ParserState state_override) {
  return UrlParser::run(input, nullptr, url, state_override);
}

bool Url::is_special() const {
  return find_special(scheme_) != nullptr;
}

std::string Url::host_serialized() const {
  return host_.value_or(std::string());
}

// URL Standard, "URL serializer".
std::string Url::href() const {
  std::string out;
  // This is only a reserve estimate: 2 for "//", 2 for ':' and '@', and 6 for ':' plus up to five
  // port digits; the extra 2 covers "/.".
  std::size_t size = scheme_.size() + 1;
  if (host_) size += 2 + username_.size() + password_.size() + 2 + host_->size() + 6;
  if (opaque_path_) {
    size += opaque_path_->size();
  } else {
    size += path_.size();
  }
  if (query_) size += query_->size() + 1;
  if (fragment_) size += fragment_->size() + 1;
  out.reserve(size + 2);

  out += scheme_;
  out.push_back(':');
  if (host_) {
    out += "//";
    // The '@' appears only when there are credentials, and the ':' only with a password. For
    // example, username "" and password "p" give "//:p@host".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += *host_;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  }
  if (opaque_path_) {
    out += *opaque_path_;
  } else {
    // Without a host, a path whose first segment is empty would read as an
    // authority ("//"), so it is kept apart with "/.".
    if (!host_ && path_.starts_with("//")) out += "/.";
    out += path_;
  }
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

// URL Standard, "origin" and its ASCII serialization.
std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  // "file" and every non-special scheme fall through to an opaque origin.
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host_serialized();
    if (port_) out += ":" + std::to_string(*port_);
    return out;
  }
  return "null";  // an opaque origin (file URLs included)
}

std::string Url::protocol() const {
  return scheme_ + ":";
}

std::string Url::host() const {
  if (!host_) return {};
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const {
  return host_serialized();
}

std::string Url::port() const {
  return port_ ? std::to_string(*port_) : std::string();
}

std::string Url::pathname() const {
  return opaque_path_ ? *opaque_path_ : path_;
}

std::vector<std::string> Url::path_segments() const {
  std::vector<std::string> segments;
  if (opaque_path_) return segments;
  // Each segment runs from one '/' up to the next. For example, "/a/b" yields "a" and then "b",
  // "/" yields one empty segment, and an empty path yields none.
  for (std::size_t start = 0; start < path_.size();) {
    const std::size_t end = std::min(path_.find('/', start + 1), path_.size());
    segments.emplace_back(path_, start + 1, end - start - 1);
    start = end;
  }
  return segments;
}

std::string Url::search() const {
  // An empty query serializes like an absent one, as "".
  return query_ && !query_->empty() ? "?" + *query_ : std::string();
}

std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();
}

namespace {

// URL Standard, "cannot have a username/password/port".
bool cannot_have_credentials_or_port(const Url& url) {
  // A URL with no host, with an empty host, or with the file scheme keeps no credentials or port.
  return !url.has_host() || url.host_serialized().empty() || url.scheme() == "file";
}

}  // namespace

bool Url::set_href(std::string_view value) {
  // The record is replaced only when the new value parses, so a failed set_href leaves it
  // unchanged.
  auto parsed = parse(value);
  if (!parsed) return false;
  *this = std::move(*parsed);
  return true;
}

void Url::set_protocol(std::string_view value) {
  std::string input(value);
  // The ':' is added so that the scheme state sees the scheme end.
  input.push_back(':');
  parse_with_override(input, *this, ParserState::SchemeStart);
}

void Url::set_username(std::string_view value) {
  if (cannot_have_credentials_or_port(*this)) return;
  username_ = percent_encode(value, PercentEncodeSet::Userinfo);
}

void Url::set_password(std::string_view value) {
  if (cannot_have_credentials_or_port(*this)) return;
  password_ = percent_encode(value, PercentEncodeSet::Userinfo);
}

void Url::set_host(std::string_view value) {
  if (opaque_path_) return;
  parse_with_override(value, *this, ParserState::Host);
}

void Url::set_hostname(std::string_view value) {
  if (opaque_path_) return;
  parse_with_override(value, *this, ParserState::Hostname);
}

void Url::set_port(std::string_view value) {
  if (cannot_have_credentials_or_port(*this)) return;
  // An empty value clears the port without running the parser.
  if (value.empty()) {
    port_.reset();
    return;
  }
  parse_with_override(value, *this, ParserState::Port);
}

void Url::set_pathname(std::string_view value) {
  if (opaque_path_) return;
  // The path is emptied first, so the parser builds the new path without any old segment.
  path_.clear();
  parse_with_override(value, *this, ParserState::PathStart);
}

void Url::set_search(std::string_view value) {
  if (value.empty()) {
    query_.reset();
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  // The query starts out empty but present before the parser fills it in the Query state.
  query_.emplace();
  parse_with_override(value, *this, ParserState::Query);
}

void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    fragment_.reset();
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  // As in set_search, only one leading '#' is dropped, and the fragment starts out present and
  // empty.
  fragment_.emplace();
  parse_with_override(value, *this, ParserState::Fragment);
}

}  // namespace velmo::web
