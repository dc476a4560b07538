// The ECMAScript ("v" flag) regular expressions of URL patterns, run by PCRE2:
// where the two dialects differ, the ECMAScript meaning must win.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velmo/web/url_pattern_internal.h"

namespace velmo::web::url_pattern_detail {
namespace {

using Captures = std::vector<std::optional<std::string>>;

struct MatchCase {
  const char* source;
  IgnoreCase ignore_case;
  const char* input;
  std::optional<Captures> expected;  // nullopt: no match
};

class RegExpMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RegExpMatchTest, MatchesAsECMAScriptDoes) {
  const MatchCase& c = GetParam();
  auto regexp = RegExp::create(c.source, c.ignore_case);
  ASSERT_TRUE(regexp) << regexp.error().message;
  EXPECT_EQ(regexp->exec(c.input), c.expected) << "PCRE2: " << regexp->translated().pattern;
}

constexpr auto NO = IgnoreCase::No;
constexpr auto YES = IgnoreCase::Yes;
const std::nullopt_t NO_MATCH = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Dialect, RegExpMatchTest,
    ::testing::Values(
        // \d and \w are ASCII-only, \s is Unicode white space (PCRE2 in UCP
        // mode would take Arabic digits and accented letters).
        MatchCase{"^\\d$", NO, "\xD9\xA3", NO_MATCH}, MatchCase{"^\\w$", NO, "\xC3\xA9", NO_MATCH},
        MatchCase{"^\\s$", NO, "\xEF\xBB\xBF", Captures{}}, MatchCase{"^\\s$", NO, "\xC2\xA0", Captures{}},
        MatchCase{"^\\D$", NO, "\xD9\xA3", Captures{}},
        // \b uses the ASCII word characters.
        MatchCase{"^a\\b", NO, "a\xC3\xA9", Captures{}},
        // '.' leaves out the four line terminators only; '$' is the very end.
        MatchCase{"^.$", NO, "\n", NO_MATCH}, MatchCase{"^.$", NO, "\xE2\x80\xA8", NO_MATCH},
        MatchCase{"^.$", NO, "\v", Captures{}}, MatchCase{"^a$", NO, "a\n", NO_MATCH},
        // With "i", K matches the Kelvin sign and s the long s, as simple case
        // folding has it; \p{Lu} is closed under case folding too.
        MatchCase{"^k$", YES, "\xE2\x84\xAA", Captures{}}, MatchCase{"^\\p{Lu}$", YES, "a", Captures{}},
        MatchCase{"^\\p{Lu}$", NO, "a", NO_MATCH},
        // An optional iteration may not match the empty string: the group of
        // "(.*)?" at the end stays undefined, while PCRE2 alone would give "".
        MatchCase{"^(.*)(.*)?$", NO, "foobar", Captures{"foobar", std::nullopt}},
        MatchCase{"^(a*)*$", NO, "b", NO_MATCH}, MatchCase{"^(?:(a*))*b$", NO, "b", Captures{std::nullopt}},
        // Backreferences to groups that did not take part match the empty string.
        MatchCase{"^(?:(a)|b)\\1c$", NO, "bc", Captures{std::nullopt}},
        MatchCase{"^(?<x>a)\\k<x>$", NO, "aa", Captures{"a"}},
        // Class set operations, nested classes and class strings.
        MatchCase{"^[[a-z]--[aeiou]]$", NO, "b", Captures{}}, MatchCase{"^[[a-z]--[aeiou]]$", NO, "e", NO_MATCH},
        MatchCase{"^[\\d&&[0-4]]$", NO, "5", NO_MATCH}, MatchCase{"^[\\q{abc|d}x]$", NO, "abc", Captures{}},
        MatchCase{"^[^\\d\\s]$", NO, "a", Captures{}}, MatchCase{"^[^\\d\\s]$", NO, " ", NO_MATCH},
        // "[[:alpha:]]" is a nested class of ':', 'a', 'l', 'p', 'h' here, not a
        // POSIX class; "[]" matches nothing and "[^]" any character.
        MatchCase{"^[[:alpha:]]$", NO, ":", Captures{}}, MatchCase{"^[[:alpha:]]$", NO, "b", NO_MATCH},
        MatchCase{"^a[]?$", NO, "a", Captures{}}, MatchCase{"^[^]$", NO, "\n", Captures{}},
        // Escapes: \v is a character, \cJ a control, \u{...} a code point, and
        // a surrogate pair written as two escapes is one character.
        MatchCase{"^\\v$", NO, "\v", Captures{}}, MatchCase{"^\\cJ$", NO, "\n", Captures{}},
        MatchCase{"^\\u{1F600}$", NO, "\xF0\x9F\x98\x80", Captures{}},
        MatchCase{"^\\uD83D\\uDE00$", NO, "\xF0\x9F\x98\x80", Captures{}},
        // Modifiers change case sensitivity, "." and "^"/"$" locally.
        MatchCase{"^(?i:a)b$", NO, "Ab", Captures{}}, MatchCase{"^(?i:a)b$", NO, "AB", NO_MATCH},
        MatchCase{"^(?s:.)$", NO, "\n", Captures{}}));

class RegExpSyntaxTest : public ::testing::TestWithParam<const char*> {};

// Each of these is a syntax error in ECMAScript's "v" mode, though PCRE2 would
// accept most of them with a meaning of its own.
TEST_P(RegExpSyntaxTest, RejectsWhatECMAScriptRejects) {
  auto regexp = RegExp::create(GetParam(), IgnoreCase::No);
  EXPECT_FALSE(regexp) << GetParam() << " became " << regexp->translated().pattern;
}

INSTANTIATE_TEST_SUITE_P(Dialect, RegExpSyntaxTest,
                         ::testing::Values("\\m", "\\Qa\\E", "\\h", "\\R", "\\K", "\\x{41}", "\\01", "\\1", "(a)\\2",
                                           "\\k<x>", "a*+", "(?>a)", "(?P<x>a)", "(?|a)", "(?#c)", "a{", "a{1", "]",
                                           "}", "{1}", "(?=a)*", "^*", "\\b+", "[a-\\d]", "[z-a]", "[a&&&b]", "[a&&]",
                                           "[a--b-c]", "[(]", "[a|b]", "[!!]", "[^\\q{ab}]", "\\p{letter}",
                                           "\\p{sc=greek}", "\\p{Foo}", "(?<a>x)(?<a>y)", "(?i-i:a)", "(?-:a)",
                                           "\\u{110000}", "a{2,1}", "(", ")"));

TEST(RegExpLimitsTest, CatastrophicBacktrackingEndsWithoutAMatch) {
  // Exponential in a plain backtracking engine; the work limit ends it.
  auto regexp = RegExp::create("^((?:a+)+)b$", IgnoreCase::No);
  ASSERT_TRUE(regexp);
  EXPECT_EQ(regexp->exec(std::string(64, 'a') + "!"), std::nullopt);
  EXPECT_TRUE(regexp->exec(std::string(64, 'a') + "b").has_value());
}

TEST(RegExpLimitsTest, RepeatCountsBeyondPcre2sLimitAreRefused) {
  EXPECT_FALSE(RegExp::create("a{70000}", IgnoreCase::No));
  EXPECT_TRUE(RegExp::create("a{0,65535}", IgnoreCase::No));
}

TEST(RegExpLimitsTest, DeepNestingIsRefused) {
  EXPECT_FALSE(RegExp::create(std::string(300, '[') + std::string(300, ']'), IgnoreCase::No));
  EXPECT_FALSE(RegExp::create(std::string(300, '(') + std::string(300, ')'), IgnoreCase::No));
}

}  // namespace
}  // namespace velmo::web::url_pattern_detail
