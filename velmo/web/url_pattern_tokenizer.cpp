// The URL Pattern tokenizer (URL Pattern Standard, "Tokenizing").
#include "velmo/web/url_pattern_internal.h"

namespace velmo::web::url_pattern_detail {

namespace {

// index_ marks the start of the token being read and next_index_ the byte after the current code
// point; each add_token records index_ as the token's position and moves index_ past what it
// consumed, always forward, so run terminates.
class Tokenizer {
 public:
  Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  // Every code point outside the special set becomes a Char token of its own. The list always ends
  // with an End token, on which the parser flushes its last literal text.
  Result<std::vector<Token>> run() {
    while (index_ < input_.size()) {
      seek_and_get_next_code_point(index_);
      if (code_point_ == '*') {
        add_token_with_default_position_and_length(TokenType::Asterisk);
        continue;
      }
      if (code_point_ == '+' || code_point_ == '?') {
        add_token_with_default_position_and_length(TokenType::OtherModifier);
        continue;
      }
      if (code_point_ == '\\') {
        // A trailing backslash escapes nothing: the strict policy fails, the lenient one emits it
        // as InvalidChar.
        if (at_last_code_point()) {
          if (!process_tokenizing_error(next_index_, index_)) return error("a pattern ends in '\\'");
          continue;
        }
        // The EscapedChar token is positioned at the backslash, but its value is only the escaped
        // code point.
        const std::size_t escaped_index = next_index_;
        get_next_code_point();
        add_token_with_default_length(TokenType::EscapedChar, next_index_, escaped_index);
        continue;
      }
      if (code_point_ == '{') {
        add_token_with_default_position_and_length(TokenType::Open);
        continue;
      }
      if (code_point_ == '}') {
        add_token_with_default_position_and_length(TokenType::Close);
        continue;
      }
      if (code_point_ == ':') {
        if (!tokenize_name()) return error("a ':' is not followed by a valid group name");
        continue;
      }
      if (code_point_ == '(') {
        if (!tokenize_regexp()) return error("invalid regular expression group");
        continue;
      }
      add_token_with_default_position_and_length(TokenType::Char);
    }
    // Zero-length End token at the input end.
    add_token_with_default_length(TokenType::End, index_, index_);
    return std::move(tokens_);
  }

 private:
  static Error error(std::string_view what) { return Error{"invalid URL pattern: " + std::string(what)}; }

  // The code point just read is the last one of the input.
  bool at_last_code_point() const { return next_index_ >= input_.size(); }

  // decode_code_point also advances next_index_ past the code point.
  void get_next_code_point() { next_index_ = decode_code_point(input_, next_index_, code_point_); }

  void seek_and_get_next_code_point(std::size_t index) {
    next_index_ = index;
    get_next_code_point();
  }

  void add_token(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
    tokens_.push_back(Token{type, index_, std::string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }

  void add_token_with_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }

  void add_token_with_default_position_and_length(TokenType type) {
    add_token_with_default_length(type, next_index_, index_);
  }

  // Returns false when the policy is strict (the caller fails).
  bool process_tokenizing_error(std::size_t next_position, std::size_t value_position) {
    // Under the lenient policy the bytes from value_position to next_position become one
    // InvalidChar token and scanning resumes after them.
    if (policy_ == TokenizePolicy::Strict) return false;
    add_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
    return true;
  }

  // Reads name code points from just after ':'. ":foo-bar" yields Name "foo" and leaves '-' for
  // the next token; ":1x" fails because a digit cannot start a name.
  bool tokenize_name() {
    std::size_t name_position = next_index_;
    const std::size_t name_start = name_position;
    while (name_position < input_.size()) {
      seek_and_get_next_code_point(name_position);
      const NamePosition position = name_position == name_start ? NamePosition::First : NamePosition::Rest;
      if (!is_valid_name_code_point(code_point_, position)) break;
      name_position = next_index_;
    }
    // An empty name, as in a lone ':', is a tokenizing error.
    if (name_position <= name_start) return process_tokenizing_error(name_start, index_);
    add_token_with_default_length(TokenType::Name, name_position, name_start);
    return true;
  }

  // Scans to the ')' matching the opening '(' by depth counting. Non-ASCII code points and a '?'
  // right after the opening parenthesis are rejected, and a backslash keeps itself and the
  // following ASCII code point in the value.
  bool tokenize_regexp() {
    int depth = 1;
    std::size_t regexp_position = next_index_;
    const std::size_t regexp_start = regexp_position;
    bool failed = false;
    while (regexp_position < input_.size()) {
      seek_and_get_next_code_point(regexp_position);
      if (code_point_ >= 0x80 || (regexp_position == regexp_start && code_point_ == '?')) {
        failed = true;
        break;
      }
      if (code_point_ == '\\') {
        if (at_last_code_point()) {
          failed = true;
          break;
        }
        get_next_code_point();
        if (code_point_ >= 0x80) {
          failed = true;
          break;
        }
        regexp_position = next_index_;
        continue;
      }
      if (code_point_ == ')') {
        --depth;
        if (depth == 0) {
          regexp_position = next_index_;
          break;
        }
      } else if (code_point_ == '(') {
        ++depth;
        // The check below reads one code point past the '('; at the input end the group can never
        // close.
        if (at_last_code_point()) {
          failed = true;
          break;
        }
        // Only non-capturing and assertion groups may nest: "(?".
        const std::size_t temporary_position = next_index_;
        get_next_code_point();
        if (code_point_ != '?') {
          failed = true;
          break;
        }
        // Rewinds so the '?' is read again in the next pass as an ordinary code point.
        next_index_ = temporary_position;
      }
      regexp_position = next_index_;
    }
    // Fails on an unclosed group or an empty "()". Example: "(a)" at position 0 has regexp_start 1
    // and ends with regexp_position 3, giving length 3 - 1 - 1 = 1, the value "a".
    if (failed || depth != 0 || regexp_position - regexp_start - 1 == 0) {
      return process_tokenizing_error(regexp_start, index_);
    }
    // The length leaves out the closing ')'; the token's position is the '('.
    add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_position - regexp_start - 1);
    return true;
  }

  std::string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
};

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace velmo::web::url_pattern_detail
