// Pattern strings: the parser to a part list, and the generation of regular
// expressions and normalized pattern strings from it (URL Pattern Standard,
// "Pattern strings").
#include <algorithm>

#include "velmo/web/url_pattern_internal.h"

namespace velmo::web::url_pattern_detail {

namespace {

// Numbered group names given by the parser start with an ASCII digit and custom names never do, so
// this test tells the two apart in generate_pattern_string.
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Callers check for an empty string first; an ill-formed leading sequence decodes to U+FFFD rather
// than failing.
char32_t first_code_point(std::string_view s) {
  char32_t cp = 0;
  decode_code_point(s, 0, cp);
  return cp;
}

// Walks the token list once from left to right: literal characters pile up in pending_fixed_value_
// and are flushed as one FixedText part only when a group part or the End token forces it, so
// adjacent literals stay a single part. run moves the part list out, so a parser yields its result
// once.
class PatternParser {
 public:
  // options_ is kept by reference, so the options must outlive the parser; parse_pattern_string
  // keeps the parser inside its own call. The segment wildcard text is built once because add_part
  // compares every regexp token against it.
  PatternParser(std::vector<Token> tokens, const Options& options, EncodingCallback encoding_callback)
      : tokens_(std::move(tokens)),
        options_(options),
        encoding_callback_(encoding_callback),
        segment_wildcard_regexp_(generate_segment_wildcard_regexp(options)) {}

  // Each pass tries three shapes in order: an optional char with a name and/or regexp, a plain or
  // escaped char, then a '{...}' group; anything else must be the End token. Trace with pathname
  // options on "/books/:id": the chars of "/books" collect as pending text, then '/' followed by
  // Name "id" becomes the prefix, "/books" is flushed as FixedText, and a SegmentWildcard part
  // named "id" with prefix "/" follows.
  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      // <prefix char><name><regexp><modifier>
      const Token* char_token = try_consume_token(TokenType::Char);
      const Token* name_token = try_consume_token(TokenType::Name);
      // A '*' counts as a full wildcard only when no name precedes it; after a name, as in ":id*",
      // it is left to be read as the modifier.
      const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
      if (name_token != nullptr || regexp_or_wildcard_token != nullptr) {
        std::string prefix = char_token != nullptr ? char_token->value : std::string();
        // Only the options' prefix code point may prefix a group outside braces; any other char
        // goes back into the literal text, so under pathname options "-:id" gives FixedText "-"
        // and a group with an empty prefix. With default options the prefix code point is empty,
        // so every such char becomes text.
        if (!prefix.empty() && prefix != options_.prefix_code_point) {
          pending_fixed_value_ += prefix;
          prefix.clear();
        }
        // Flushing before add_part keeps the parts in pattern order.
        if (auto r = maybe_add_part_from_pending_fixed_value(); !r) return r.error();
        const Token* modifier_token = try_consume_modifier_token();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard_token, "", modifier_token); !r) return r.error();
        continue;
      }
      // A lone char is only text and is not flushed yet, so it merges with the chars around it.
      const Token* fixed_token = char_token;
      if (fixed_token == nullptr) fixed_token = try_consume_token(TokenType::EscapedChar);
      if (fixed_token != nullptr) {
        pending_fixed_value_ += fixed_token->value;
        continue;
      }
      // <open><char prefix><name><regexp><char suffix><close><modifier>
      if (try_consume_token(TokenType::Open) != nullptr) {
        // Inside braces any run of chars and escaped chars may serve as prefix and suffix.
        std::string prefix = consume_text();
        name_token = try_consume_token(TokenType::Name);
        regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
        std::string suffix = consume_text();
        if (try_consume_token(TokenType::Close) == nullptr) return error("a '{' group is not closed");
        const Token* modifier_token = try_consume_modifier_token();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token); !r) {
          return r.error();
        }
        continue;
      }
      // Reached when no shape matched, e.g. a stray '}' or a modifier at the very start; the loop
      // condition keeps tokens_[index_] in range for the message.
      if (auto r = maybe_add_part_from_pending_fixed_value(); !r) return r.error();
      if (try_consume_token(TokenType::End) == nullptr) return error("unexpected '" + tokens_[index_].value + "'");
    }
    return std::move(part_list_);
  }

 private:
  static Error error(std::string what) { return Error{"invalid URL pattern: " + std::move(what)}; }

  // Advances only on a match. The returned pointer stays valid because tokens_ is never changed
  // after construction.
  const Token* try_consume_token(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }

  // The tokenizer gives '?' and '+' as OtherModifier and '*' as Asterisk, so both types are
  // modifiers here.
  const Token* try_consume_modifier_token() {
    if (const Token* token = try_consume_token(TokenType::OtherModifier)) return token;
    return try_consume_token(TokenType::Asterisk);
  }

  const Token* try_consume_regexp_or_wildcard_token(const Token* name_token) {
    const Token* token = try_consume_token(TokenType::Regexp);
    if (name_token == nullptr && token == nullptr) token = try_consume_token(TokenType::Asterisk);
    return token;
  }

  // Escaped chars arrive without their backslash, so "{a\:b}" yields the text "a:b". Stops at the
  // first token that is neither kind.
  std::string consume_text() {
    std::string result;
    for (;;) {
      const Token* token = try_consume_token(TokenType::Char);
      if (token == nullptr) token = try_consume_token(TokenType::EscapedChar);
      if (token == nullptr) break;
      result += token->value;
    }
    return result;
  }

  // An encoding failure aborts the parse; an empty buffer adds no part.
  Result<void> maybe_add_part_from_pending_fixed_value() {
    if (pending_fixed_value_.empty()) return ok();
    auto encoded = encoding_callback_(pending_fixed_value_);
    if (!encoded) return encoded.error();
    pending_fixed_value_.clear();
    part_list_.push_back(Part{PartType::FixedText, std::move(encoded.value()), PartModifier::None, "", "", ""});
    return ok();
  }

  // Only named parts can collide: FixedText parts have an empty name and add_part never checks an
  // empty name.
  bool is_duplicate_name(std::string_view name) const {
    return std::any_of(part_list_.begin(), part_list_.end(), [&](const Part& p) { return p.name == name; });
  }

  Result<void> add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard_token,
                        const std::string& suffix, const Token* modifier_token) {
    PartModifier modifier = PartModifier::None;
    if (modifier_token != nullptr) {
      if (modifier_token->value == "?") {
        modifier = PartModifier::Optional;
      } else if (modifier_token->value == "*") {
        modifier = PartModifier::ZeroOrMore;
      } else if (modifier_token->value == "+") {
        modifier = PartModifier::OneOrMore;
      }
    }
    // Here the suffix is always empty, since consume_text already took every char of the group
    // into the prefix; "/a{bc}d" thus yields the single FixedText "/abcd".
    if (name_token == nullptr && regexp_or_wildcard_token == nullptr && modifier == PartModifier::None) {
      // A "{foo}" grouping: plain text, merged with its neighbours.
      pending_fixed_value_ += prefix;
      return ok();
    }
    // The pending text must precede any part added below.
    if (auto r = maybe_add_part_from_pending_fixed_value(); !r) return r;
    if (name_token == nullptr && regexp_or_wildcard_token == nullptr) {
      // "{foo}?": text with a modifier is a part of its own.
      if (prefix.empty()) return ok();
      auto encoded = encoding_callback_(prefix);
      if (!encoded) return encoded.error();
      part_list_.push_back(Part{PartType::FixedText, std::move(encoded.value()), modifier, "", "", ""});
      return ok();
    }
    std::string regexp_value;
    // A name alone means a segment wildcard and a bare '*' a full wildcard. A regexp written out
    // equal to either wildcard's text is stored as that wildcard type with an empty value, so both
    // spellings end up identical.
    if (regexp_or_wildcard_token == nullptr) {
      regexp_value = segment_wildcard_regexp_;
    } else if (regexp_or_wildcard_token->type == TokenType::Asterisk) {
      regexp_value = FULL_WILDCARD_REGEXP_VALUE;
    } else {
      regexp_value = regexp_or_wildcard_token->value;
    }
    PartType type = PartType::Regexp;
    if (regexp_value == segment_wildcard_regexp_) {
      type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == FULL_WILDCARD_REGEXP_VALUE) {
      type = PartType::FullWildcard;
      regexp_value.clear();
    }
    // Unnamed regexp and wildcard groups get "0", "1", ... in order of appearance; the tokenizer
    // rejects a name starting with a digit, so these never clash with custom names.
    std::string name;
    if (name_token != nullptr) {
      name = name_token->value;
    } else if (regexp_or_wildcard_token != nullptr) {
      name = std::to_string(next_numeric_name_++);
    }
    if (is_duplicate_name(name)) return error("the group name '" + name + "' is used twice");
    // Prefix and suffix are encoded per group, separately from the pending text.
    auto encoded_prefix = encoding_callback_(prefix);
    if (!encoded_prefix) return encoded_prefix.error();
    auto encoded_suffix = encoding_callback_(suffix);
    if (!encoded_suffix) return encoded_suffix.error();
    part_list_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                              std::move(encoded_prefix.value()), std::move(encoded_suffix.value())});
    return ok();
  }

  std::vector<Token> tokens_;
  const Options& options_;
  EncodingCallback encoding_callback_;
  std::string segment_wildcard_regexp_;
  std::vector<Part> part_list_;
  // Literal text not yet emitted as a part.
  std::string pending_fixed_value_;
  std::size_t index_ = 0;
  // Counter behind the numbered names of unnamed groups.
  std::size_t next_numeric_name_ = 0;
};

// None maps to the empty string, so callers can append the result unconditionally.
std::string_view modifier_to_string(PartModifier modifier) {
  switch (modifier) {
    case PartModifier::ZeroOrMore:
      return "*";
    case PartModifier::Optional:
      return "?";
    case PartModifier::OneOrMore:
      return "+";
    case PartModifier::None:
      break;
  }
  return "";
}

}  // namespace

Options default_options() {
  return Options{"", "", IgnoreCase::No};
}
Options hostname_options() {
  return Options{".", "", IgnoreCase::No};
}
Options pathname_options() {
  // Under pathname options both the prefix and the delimiter code point are '/'.
  return Options{"/", "/", IgnoreCase::No};
}

// The tokenizer runs with the strict policy, so any tokenizing error fails the whole parse.
Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               EncodingCallback encoding_callback) {
  auto tokens = tokenize(input, TokenizePolicy::Strict);
  if (!tokens) return tokens.error();
  return PatternParser(std::move(tokens.value()), options, encoding_callback).run();
}

// A lazy run of one or more code points other than the delimiter: pathname options give "[^\/]+?"
// since escape_regexp_string escapes '/', and default options with their empty delimiter give
// "[^]+?".
std::string generate_segment_wildcard_regexp(const Options& options) {
  return "[^" + escape_regexp_string(options.delimiter_code_point) + "]+?";
}

// Escapes byte by byte; UTF-8 lead and continuation bytes are all 0x80 or above, match none of the
// listed characters and pass through unchanged. "a.b" becomes "a\.b".
std::string escape_regexp_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) result.push_back('\\');
    result.push_back(c);
  }
  return result;
}

// Escapes only the characters the tokenizer treats specially, so '/' and '.' stay as they are.
std::string escape_pattern_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) result.push_back('\\');
    result.push_back(c);
  }
  return result;
}

// Each non-FixedText part adds one capturing group of its own and pushes its name, in the same
// order as the parts.
RegexpAndNames generate_regular_expression_and_name_list(const std::vector<Part>& parts, const Options& options) {
  std::string result = "^";
  std::vector<std::string> name_list;
  for (const Part& part : parts) {
    const std::string_view modifier = modifier_to_string(part.modifier);
    if (part.type == PartType::FixedText) {
      if (part.modifier == PartModifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        // A text part with a modifier, e.g. "{abc}?", becomes "(?:abc)?".
        result += "(?:" + escape_regexp_string(part.value) + ")";
        result += modifier;
      }
      continue;
    }
    name_list.push_back(part.name);
    std::string regexp_value = part.value;
    if (part.type == PartType::SegmentWildcard) {
      regexp_value = generate_segment_wildcard_regexp(options);
    } else if (part.type == PartType::FullWildcard) {
      regexp_value = FULL_WILDCARD_REGEXP_VALUE;
    }
    const bool repeating = part.modifier == PartModifier::ZeroOrMore || part.modifier == PartModifier::OneOrMore;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeating) {
        // E.g. ":id" with no prefix under pathname options gives "([^\/]+?)".
        result += "(" + regexp_value + ")";
        result += modifier;
      } else {
        // The modifier sits inside the capture, so ":id+" gives "((?:[^\/]+?)+)" and one group
        // holds every repetition.
        result += "((?:" + regexp_value + ")";
        result += modifier;
        result += ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (!repeating) {
      // "/:id?" gives "(?:\/([^\/]+?))?": prefix and value are optional together, and only the
      // value is captured.
      result += "(?:" + prefix + "(" + regexp_value + ")" + suffix + ")";
      result += modifier;
      continue;
    }
    // (?:<prefix>((?:<value>)(?:<suffix><prefix>(?:<value>))*)<suffix>)?
    result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix + "(?:" + regexp_value + "))*)" +
              suffix + ")";
    // Repetitions are joined by suffix then prefix: "/:id+" gives
    // "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", capturing "a/b" from "/a/b"; for ZeroOrMore the
    // whole group is then made optional.
    if (part.modifier == PartModifier::ZeroOrMore) result += "?";
  }
  result += "$";
  return {std::move(result), std::move(name_list)};
}

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous_part = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next_part = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == PartModifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_to_string(part.modifier);
      continue;
    }
    // Numbered names are not printed, so unnamed groups come out as a bare regexp or wildcard.
    const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
    // Braces are needed for any suffix, or for a prefix other than the prefix code point, since
    // the parser takes only that one as a prefix outside braces.
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix_code_point);
    // A named segment wildcard must also be braced when the next part would read as part of it:
    // text starting with a name code point would extend the name (":foo" then "bar" would print
    // ":foobar", so "{:foo}bar" is used), and a following unnamed group printed as "(...)" would
    // become this group's regexp.
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == PartModifier::None && next_part != nullptr && next_part->prefix.empty() &&
        next_part->suffix.empty()) {
      if (next_part->type == PartType::FixedText) {
        needs_grouping = !next_part->value.empty() &&
                         is_valid_name_code_point(first_code_point(next_part->value), NamePosition::Rest);
      } else {
        needs_grouping = !next_part->name.empty() && is_ascii_digit(next_part->name[0]);
      }
    }
    // Without braces, a trailing prefix code point in the preceding text would be taken as this
    // group's prefix on reparse: FixedText "/" followed by an unprefixed ":id" prints as "/{:id}".
    if (!needs_grouping && part.prefix.empty() && previous_part != nullptr &&
        previous_part->type == PartType::FixedText && !previous_part->value.empty() &&
        !options.prefix_code_point.empty() && previous_part->value.back() == options.prefix_code_point[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    // Regexp values are printed verbatim between parentheses.
    if (part.type == PartType::Regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      // An unnamed segment wildcard has no short form, so its regexp is spelled out, e.g.
      // "([^\/]+?)" under pathname options.
      result += "(" + generate_segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::FullWildcard) {
      // A bare '*' is used unless it would read as the modifier of a preceding ungrouped,
      // unmodified group with no prefix in between, as in ":id*"; then the wildcard regexp is
      // written out in parentheses. A named full wildcard always prints its regexp after the name.
      if (!custom_name && (previous_part == nullptr || previous_part->type == PartType::FixedText ||
                           previous_part->modifier != PartModifier::None || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(" + std::string(FULL_WILDCARD_REGEXP_VALUE) + ")";
      }
    }
    // A suffix beginning with a name code point gets one backslash so the name stops there: name
    // "foo" with suffix "bar" prints "{:foo\bar}".
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), NamePosition::Rest)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    // The modifier follows the closing brace, so it applies to the whole group.
    result += modifier_to_string(part.modifier);
  }
  return result;
}

}  // namespace velmo::web::url_pattern_detail
