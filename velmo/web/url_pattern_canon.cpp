// Canonicalization of URL pattern components through the URL parser, and the
// processing of URLPatternInit records (URL Pattern Standard, "Canonicalization").
#include <string>

#include "velmo/web/url.h"
#include "velmo/web/url_pattern_internal.h"

namespace velmo::web::url_pattern_detail {

namespace {

// Each canonicalizer that calls create_dummy_url starts from a fresh parse of this URL. Setters
// and state overrides therefore act on a URL with a special scheme and a host, and nothing one
// call changes carries into the next.
constexpr std::string_view DUMMY_INPUT = "https://dummy.invalid/";

// Builds the message for a rejected component value; for example invalid("port", "8x") gives
// "invalid port '8x'".
Error invalid(std::string_view component, std::string_view value) {
  return Error{"invalid " + std::string(component) + " '" + std::string(value) + "'"};
}

Result<Url> create_dummy_url() {
  auto url = Url::parse(DUMMY_INPUT);
  if (!url) return Error{"the URL parser rejects " + std::string(DUMMY_INPUT)};
  return std::move(*url);
}

// Base URL components stored in a pattern-type init first go through escape_pattern_string. For a
// URL-type init they are copied unchanged.
std::string process_base_url_string(std::string_view input, ProcessType type) {
  if (type != ProcessType::Pattern) return std::string(input);
  return escape_pattern_string(input);
}

// Decides whether a pathname from init replaces the base URL's path or is joined to its directory.
// Input text counts as absolute only with a leading '/'. Pattern text also counts when it starts
// with "\/" or with a group "{/". So "{/a}" is absolute for a pattern but relative for a URL, and
// a lone "\" is relative because two characters are needed.
bool is_absolute_pathname(std::string_view input, ProcessType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == ProcessType::Url) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' && input[1] == '/') || (input[0] == '{' && input[1] == '/');
}

// Removes one trailing ':' only, so "https:" and "https" both give "https" while "https::" keeps a
// colon. Pattern text is then kept as it is and input text is canonicalized.
Result<std::string> process_protocol_for_init(std::string_view value, ProcessType type) {
  std::string_view stripped = value;
  if (!stripped.empty() && stripped.back() == ':') stripped.remove_suffix(1);
  if (type == ProcessType::Pattern) return std::string(stripped);
  return canonicalize_protocol(stripped);
}

// An empty protocol or a special scheme gets the hierarchical path canonicalizer; any other
// scheme, "data" for instance, gets the opaque one. Pattern text is returned unchanged.
Result<std::string> process_pathname_for_init(std::string_view value, std::string_view protocol, ProcessType type) {
  if (type == ProcessType::Pattern) return std::string(value);
  if (protocol.empty() || is_special_scheme(protocol)) return canonicalize_pathname(value);
  return canonicalize_opaque_pathname(value);
}

Result<std::string> process_search_for_init(std::string_view value, ProcessType type) {
  std::string_view stripped = value;
  // One leading '?' is dropped, so "?a=1" and "a=1" both give "a=1".
  if (!stripped.empty() && stripped.front() == '?') stripped.remove_prefix(1);
  if (type == ProcessType::Pattern) return std::string(stripped);
  return canonicalize_search(stripped);
}

Result<std::string> process_hash_for_init(std::string_view value, ProcessType type) {
  std::string_view stripped = value;
  // One leading '#' is dropped; "#top" gives "top".
  if (!stripped.empty() && stripped.front() == '#') stripped.remove_prefix(1);
  if (type == ProcessType::Pattern) return std::string(stripped);
  return canonicalize_hash(stripped);
}

// Sets field to the result, or returns its error.
// "process <component> for init" of username, password and hostname: a
// pattern string is taken as it is, an input is canonicalized.
Result<std::string> as_is_or(const std::string& value, ProcessType type, EncodingCallback canonicalize) {
  if (type == ProcessType::Pattern) return value;
  return canonicalize(value);
}

// Sets field to the processed value when init has one.
template <typename F>
Result<void> set_field(std::optional<std::string>& field, const std::optional<std::string>& value, F&& process) {
  // An absent init value leaves the field as it is, holding default_value or the value inherited
  // from the base URL. On error the field also stays unchanged and the error is returned.
  if (!value) return ok();
  auto processed = process(*value);
  if (!processed) return processed.error();
  field = std::move(processed.value());
  return ok();
}

}  // namespace

// ---- encoding callbacks ----

Result<std::string> canonicalize_protocol(std::string_view value) {
  // The empty protocol skips the parser, since "://dummy.invalid/" has no scheme and would fail to
  // parse.
  if (value.empty()) return std::string();
  // A dummy URL rather than the protocol setter's state override, which
  // refuses changes between special and non-special schemes.
  auto url = Url::parse(std::string(value) + "://dummy.invalid/");
  // A value the parser won't take as a scheme, such as one containing a space, is reported as an
  // invalid protocol.
  if (!url) return invalid("protocol", value);
  return url->scheme();
}

Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = create_dummy_url();
  if (!url) return url.error();
  // The result is whatever the dummy URL's username getter returns after the setter runs. The only
  // failure is a dummy URL that does not parse; canonicalize_password follows the same route
  // through the password setter.
  url->set_username(value);
  return url->username();
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = create_dummy_url();
  if (!url) return url.error();
  url->set_password(value);
  return url->password();
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = create_dummy_url();
  if (!url) return url.error();
  // The hostname state override parses value as the host of the https dummy. A false result
  // becomes an invalid-hostname error; otherwise the serialized host is returned.
  if (!Url::parse_with_override(value, *url, ParserState::Hostname)) return invalid("hostname", value);
  return url->host_serialized();
}

// Checks bracketed IPv6 text without the URL parser. Only hex digits, '[', ']' and ':' pass, and
// upper case is lowered, which can only reach A to F since other letters are rejected first.
// "[::ABC]" gives "[::abc]", while "[::1%25]" fails at '%'. Empty input gives an empty string, as
// the loop never runs.
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') return invalid("IPv6 hostname", value);
    result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return result;
}

Result<std::string> canonicalize_port(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = create_dummy_url();
  if (!url) return url.error();
  if (!Url::parse_with_override(value, *url, ParserState::Port)) return invalid("port", value);
  return url->port();
}

Result<std::string> canonicalize_port_for_protocol(std::string_view value, std::string_view protocol) {
  if (value.empty()) return std::string();
  // The dummy URL takes the protocol's scheme, so that the parser drops the
  // scheme's default port. An empty protocol is a scheme without one.
  const std::string scheme = protocol.empty() ? std::string("dummy") : std::string(protocol);
  // Protocol "http" with value "80" gives an empty port while "8080" is kept. With an empty
  // protocol the "dummy" scheme is used, so "80" stays.
  auto url = Url::parse(scheme + "://dummy.invalid/");
  // A protocol the parser won't accept as a scheme is reported as an invalid port, since the port
  // cannot be checked against it.
  if (!url) return invalid("port", value);
  if (!Url::parse_with_override(value, *url, ParserState::Port)) return invalid("port", value);
  return url->port();
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // Pieces of a path are canonicalized on their own: "/-" keeps the parser
  // from adding a leading slash or collapsing a leading dot segment.
  const bool leading_slash = value.front() == '/';
  std::string modified_value = leading_slash ? std::string() : std::string("/-");
  modified_value += value;
  auto url = create_dummy_url();
  if (!url) return url.error();
  url->set_pathname(modified_value);  // empties the path, then parses in path start state
  std::string result = url->pathname();
  // Strips the two prefix characters again. "foo/./bar" becomes "/-foo/./bar", the parser drops
  // the "." segment to give "/-foo/bar", and "foo/bar" is returned. For "../x" the first segment
  // is "-..", which is no dot segment, so "../x" survives.
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = Url::parse("dummy:");  // a URL whose path is the empty opaque path
  if (!url || !url->has_opaque_path()) return Error{"the URL parser gives no opaque path for 'dummy:'"};
  // The value is parsed in the opaque path state onto the empty opaque path. The URL's pathname is
  // then the result; a parser failure gives an invalid-pathname error.
  if (!Url::parse_with_override(value, *url, ParserState::OpaquePath)) return invalid("pathname", value);
  return url->pathname();
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = create_dummy_url();
  if (!url) return url.error();
  url->set_search("?");  // query = the empty string
  if (!Url::parse_with_override(value, *url, ParserState::Query)) return invalid("search", value);
  // value_or covers a query the URL reports as absent.
  return url->query().value_or(std::string());
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = create_dummy_url();
  if (!url) return url.error();
  url->set_hash("#");  // fragment = the empty string
  if (!Url::parse_with_override(value, *url, ParserState::Fragment)) return invalid("hash", value);
  return url->fragment().value_or(std::string());
}

// ---- URLPatternInit ----

std::optional<std::string>& init_field(UrlPatternInit& init, UrlPatternComponent component) {
  // Hash, and any value outside the listed enumerators, reach init.hash after the switch.
  switch (component) {
    case UrlPatternComponent::Protocol:
      return init.protocol;
    case UrlPatternComponent::Username:
      return init.username;
    case UrlPatternComponent::Password:
      return init.password;
    case UrlPatternComponent::Hostname:
      return init.hostname;
    case UrlPatternComponent::Port:
      return init.port;
    case UrlPatternComponent::Pathname:
      return init.pathname;
    case UrlPatternComponent::Search:
      return init.search;
    case UrlPatternComponent::Hash:
      break;
  }
  return init.hash;
}

const std::optional<std::string>& init_field(const UrlPatternInit& init, UrlPatternComponent component) {
  // The mutable overload only selects a member and writes nothing, so the const_cast modifies no
  // data.
  return init_field(const_cast<UrlPatternInit&>(init), component);
}

Result<UrlPatternInit> process_init(const UrlPatternInit& init, ProcessType type,
                                    const std::optional<std::string>& default_value) {
  // Works in three steps. Every field first gets default_value. Base URL components then fill the
  // fields init leaves less specific. Each field init gives is processed last, protocol first
  // because the port and pathname steps read the resulting protocol. The first error stops the
  // work and is returned.
  UrlPatternInit result;
  // The loop treats the enumerators 0 to URL_PATTERN_COMPONENT_COUNT - 1 as the full set of
  // components.
  for (std::size_t i = 0; i < URL_PATTERN_COMPONENT_COUNT; ++i) {
    init_field(result, static_cast<UrlPatternComponent>(i)) = default_value;
  }
  std::optional<Url> base_url;
  if (init.base_url) {
    // A component of the base URL is inherited only when init gives none at
    // least as specific (protocol, hostname, port, pathname, search, hash;
    // username and password only when matching).
    base_url = Url::parse(*init.base_url);
    if (!base_url) return Error{"invalid base URL '" + *init.base_url + "'"};
    const bool protocol = init.protocol.has_value();
    const bool hostname = init.hostname.has_value();
    const bool port = init.port.has_value();
    const bool pathname = init.pathname.has_value();
    const bool search = init.search.has_value();
    if (!protocol) result.protocol = process_base_url_string(base_url->scheme(), type);
    if (type != ProcessType::Pattern && !protocol && !hostname && !port && !init.username) {
      result.username = process_base_url_string(base_url->username(), type);
    }
    if (type != ProcessType::Pattern && !protocol && !hostname && !port && !init.username && !init.password) {
      result.password = process_base_url_string(base_url->password(), type);
    }
    if (!protocol && !hostname) result.hostname = process_base_url_string(base_url->host_serialized(), type);
    // The port is stored as the base URL returns it, without process_base_url_string.
    if (!protocol && !hostname && !port) result.port = base_url->port();
    if (!protocol && !hostname && !port && !pathname) {
      result.pathname = process_base_url_string(base_url->pathname(), type);
    }
    if (!protocol && !hostname && !port && !pathname && !search) {
      result.search = process_base_url_string(base_url->query().value_or(std::string()), type);
    }
    if (!protocol && !hostname && !port && !pathname && !search && !init.hash) {
      result.hash = process_base_url_string(base_url->fragment().value_or(std::string()), type);
    }
  }
  Result<void> r =
      set_field(result.protocol, init.protocol, [&](auto& v) { return process_protocol_for_init(v, type); });
  if (r)
    r = set_field(result.username, init.username, [&](auto& v) { return as_is_or(v, type, canonicalize_username); });
  if (r)
    r = set_field(result.password, init.password, [&](auto& v) { return as_is_or(v, type, canonicalize_password); });
  if (r)
    r = set_field(result.hostname, init.hostname, [&](auto& v) { return as_is_or(v, type, canonicalize_hostname); });
  if (!r) return r.error();
  // Port and pathname canonicalization read this protocol, whether it came from init, the base URL
  // or default_value; absent counts as empty.
  const std::string result_protocol = result.protocol.value_or(std::string());
  r = set_field(result.port, init.port, [&](auto& v) -> Result<std::string> {
    if (type == ProcessType::Pattern) return v;
    return canonicalize_port_for_protocol(v, result_protocol);
  });
  if (r) {
    r = set_field(result.pathname, init.pathname, [&](const std::string& v) {
      std::string pathname = v;
      // Base pathname "/a/b" with init pathname "c" gives "/a/c". A base path with no '/' leaves
      // the pathname unchanged, an opaque base path is never joined, and for pattern type the base
      // path is escaped before joining.
      if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
        // A relative pathname resolves against the base URL's directory.
        const std::string base_path = process_base_url_string(base_url->pathname(), type);
        const std::size_t slash_index = base_path.rfind('/');
        if (slash_index != std::string::npos) pathname = base_path.substr(0, slash_index + 1) + pathname;
      }
      return process_pathname_for_init(pathname, result_protocol, type);
    });
  }
  if (r) r = set_field(result.search, init.search, [&](auto& v) { return process_search_for_init(v, type); });
  if (r) r = set_field(result.hash, init.hash, [&](auto& v) { return process_hash_for_init(v, type); });
  if (!r) return r.error();
  return result;
}

}  // namespace velmo::web::url_pattern_detail
