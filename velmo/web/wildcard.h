// Wildcard patterns for window and web-view labels, matched against the whole
// label, case-sensitively, code point by code point:
//   *      any run of characters other than '/'
//   **     any run of characters
//   ?      one character other than '/'
//   [...]  one character of a set: "a-z" ranges, a leading '!' or '^' negates,
//          a ']' right after the opening (or after the negation) is a member.
// There is no escape character; "[*]" matches a literal '*'. Every other
// character matches itself. A pattern is compiled once and is immutable.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmo/support/result.h"

namespace velmo::web {

class WildcardPattern {
 public:
  // An unclosed '[' or a range whose end comes before its start is an Error.
  static Result<WildcardPattern> compile(std::string_view source);

  const std::string& source() const { return source_; }
  bool matches(std::string_view label) const;

 private:
  enum class Kind { Literal, AnyOne, AnyRun, AnyRunAcrossSlash, Set };
  struct Element {
    Kind kind = Kind::Literal;
    char32_t literal = 0;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Kind::Set
    bool negated = false;                               // Kind::Set
  };

  WildcardPattern(std::string source, std::vector<Element> elements)
      : source_(std::move(source)), elements_(std::move(elements)) {}

  std::string source_;
  std::vector<Element> elements_;
};

}  // namespace velmo::web
