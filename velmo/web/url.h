// A URL record and parser following the WHATWG URL Standard
// (https://url.spec.whatwg.org/). Failures are values: parse() returns
// std::nullopt, never throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::web {

// States of the basic URL parser (URL Standard, "basic URL parser"); exposed so
// that callers (the URL Pattern's canonicalisation, the setters) can run the
// parser with a state override.
enum class ParserState {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

class Url {
 public:
  // The basic URL parser with an optional base; std::nullopt is failure.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  // Parses base first; failure of either is failure.
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  // The basic URL parser run on an existing record with a state override
  // (URL Standard). Returns false on failure; with an override, some
  // inputs are ignored without failure, as the standard says. As in the
  // standard, what the parser set before failing stays set: host state with
  // "h:99999" sets the host and leaves the port.
  static bool parse_with_override(std::string_view input, Url& url, ParserState state_override);

  // Getters of the URL API (URL Standard, "API").
  std::string href() const;    // the serializer
  std::string origin() const;  // the ASCII serialization of the origin ("null" for opaque)
  std::string protocol() const;
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  std::string host() const;
  std::string hostname() const;
  std::string port() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;

  // Setters of the URL API; each follows its algorithm in the standard.
  // set_href returns false when the new value does not parse (the record is
  // left as it was).
  bool set_href(std::string_view value);
  void set_protocol(std::string_view value);
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  void set_host(std::string_view value);
  void set_hostname(std::string_view value);
  void set_port(std::string_view value);
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  // The record's components.
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  bool has_host() const { return host_.has_value(); }
  // The host as the host serializer writes it (domain in ASCII form,
  // IPv4 dotted decimal, IPv6 in brackets, opaque host as is); empty if none.
  std::string host_serialized() const;
  std::optional<std::uint16_t> port_number() const { return port_; }
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // The path's segments; none for an opaque path.
  std::vector<std::string> path_segments() const;
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialized host; nullopt = null host
  std::optional<std::uint16_t> port_;
  // The path list as it is serialized, each segment after a "/" ("" is no
  // segment, "/" one empty segment): a URL is mostly parsed to be read back
  // as text, and so the path needs no allocation per segment.
  std::string path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;

  friend class UrlParser;
};

// Percent-encode sets of the URL Standard, for callers that need them.
enum class PercentEncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };
std::string percent_encode(std::string_view input, PercentEncodeSet set);
std::string percent_decode(std::string_view input);

// Default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace velmo::web
