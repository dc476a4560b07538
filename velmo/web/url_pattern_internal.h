// Internals of the URL Pattern implementation (https://urlpattern.spec.whatwg.org/),
// shared by the url_pattern_*.cpp files and their tests. Names follow the
// standard's algorithms. Strings are UTF-8; token indices are byte offsets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/support/result.h"
#include "velmo/web/url_pattern.h"

namespace velmo::web::url_pattern_detail {

// ---- UTF-8 -----------------------------------------------------------------

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// A scalar value string: every ill-formed UTF-8 sequence becomes U+FFFD, as
// WebIDL's USVString conversion does for lone surrogates.
std::string to_usv_string(std::string_view input);

// Decodes the code point at byte offset pos of a well-formed UTF-8 string and
// returns the offset after it.
std::size_t decode_code_point(std::string_view input, std::size_t pos, char32_t& code_point);
void append_utf8(std::string& out, char32_t code_point);

// ECMAScript IdentifierStart (first) / IdentifierPart.
enum class NamePosition { First, Rest };
bool is_valid_name_code_point(char32_t code_point, NamePosition position);

// ---- Tokenizer ---------------------------------------------------------------

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
  TokenType type = TokenType::InvalidChar;
  std::size_t index = 0;  // byte offset of the token's first code point
  std::string value;
};

enum class TokenizePolicy { Strict, Lenient };

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

// ---- Parts -------------------------------------------------------------------

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class PartModifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type = PartType::FixedText;
  std::string value;
  PartModifier modifier = PartModifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct Options {
  std::string delimiter_code_point;
  std::string prefix_code_point;
  IgnoreCase ignore_case = IgnoreCase::No;
};

Options default_options();
Options hostname_options();
Options pathname_options();

// Validates and encodes a piece of fixed text of one component.
using EncodingCallback = Result<std::string> (*)(std::string_view);

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               EncodingCallback encoding_callback);

inline constexpr std::string_view FULL_WILDCARD_REGEXP_VALUE = ".*";
std::string generate_segment_wildcard_regexp(const Options& options);
std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);

struct RegexpAndNames {
  std::string regular_expression;
  std::vector<std::string> name_list;
};
RegexpAndNames generate_regular_expression_and_name_list(const std::vector<Part>& parts, const Options& options);
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);

// ---- Regular expressions -------------------------------------------------------

// Translates an ECMAScript regular expression (Pattern with the "v" flag,
// ECMA-262 22.2) to PCRE2 syntax, rejecting what ECMAScript rejects.
struct TranslatedRegexp {
  std::string pattern;
  // The PCRE2 group of each ECMAScript capturing group, in order (the
  // translation adds hidden groups of its own).
  std::vector<std::uint32_t> capture_groups;
};
Result<TranslatedRegexp> translate_ecmascript_regexp(std::string_view source, IgnoreCase ignore_case);

struct Pcre2CodeDeleter {
  void operator()(void* code) const;
};

// A compiled regular expression; immutable, shared by copies.
class RegExp {
 public:
  static Result<RegExp> create(std::string_view ecmascript_source, IgnoreCase ignore_case);

  // RegExpBuiltinExec without "g"/"y": nullopt is no match (or the work limit
  // was reached); otherwise the captures 1..n, nullopt for undefined.
  std::optional<std::vector<std::optional<std::string>>> exec(std::string_view input) const;

  const TranslatedRegexp& translated() const { return translated_; }

 private:
  std::shared_ptr<void> code_;
  TranslatedRegexp translated_;
};

// ---- Components ----------------------------------------------------------------

struct Component {
  std::string pattern_string;
  RegExp regular_expression;
  std::vector<std::string> group_name_list;
  bool has_regexp_groups = false;
};

Result<Component> compile_component(std::string_view input, EncodingCallback encoding_callback, const Options& options);
bool protocol_component_matches_special_scheme(const Component& protocol_component);
bool hostname_pattern_is_ipv6_address(std::string_view input);

struct CompiledPattern {
  std::array<Component, URL_PATTERN_COMPONENT_COUNT> components;
};

// ---- Canonicalization (encoding callbacks) --------------------------------------

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value);
Result<std::string> canonicalize_port_for_protocol(std::string_view value, std::string_view protocol);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

// ---- URLPatternInit processing and the constructor string ------------------------

enum class ProcessType { Pattern, Url };

// "process a URLPatternInit"; the defaults are the protocol..hash arguments.
Result<UrlPatternInit> process_init(const UrlPatternInit& init, ProcessType type,
                                    const std::optional<std::string>& default_value);

Result<UrlPatternInit> parse_constructor_string(std::string_view input);

std::optional<std::string>& init_field(UrlPatternInit& init, UrlPatternComponent component);
const std::optional<std::string>& init_field(const UrlPatternInit& init, UrlPatternComponent component);

}  // namespace velmo::web::url_pattern_detail
