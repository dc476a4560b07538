/*
 * Checks WildcardPattern, a compiled glob that must match a whole label. A parameterised suite
 * compiles each pattern and compares matches() with the expected result, covering literals, '*'
 * (which stops at '/'), '**', '?' as one code point, and bracket sets with ranges and negation.
 * Separate tests check that malformed bracket sets fail to compile and that a compiled pattern
 * returns its source text unchanged.
 */
#include "velmo/web/wildcard.h"

#include <gtest/gtest.h>

namespace velmo::web {
namespace {

struct WildcardCase {
  const char* pattern;
  const char* label;
  bool matches;
};

// Each instance receives one WildcardCase through GetParam().
class WildcardMatchTest : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardMatchTest, MatchesTheWholeLabel) {
  const WildcardCase& c = GetParam();
  auto pattern = WildcardPattern::compile(c.pattern);
  // A table pattern that fails to compile stops its instance here and prints the compile error,
  // instead of reporting a false non-match.
  ASSERT_TRUE(pattern) << pattern.error().message;
  EXPECT_EQ(pattern->matches(c.label), c.matches) << "'" << c.pattern << "' against '" << c.label << "'";
}

// Every WildcardCase below becomes its own test instance under the Labels prefix.
INSTANTIATE_TEST_SUITE_P(
    Labels, WildcardMatchTest,
    ::testing::Values(
        // Plain labels match exactly, case-sensitively, and only as a whole.
        WildcardCase{"main", "main", true}, WildcardCase{"main", "Main", false}, WildcardCase{"main", "main2", false},
        WildcardCase{"main", "xmain", false}, WildcardCase{"main", "", false}, WildcardCase{"", "", true},
        // '*' is any run without '/', '**' any run at all.
        WildcardCase{"*", "", true}, WildcardCase{"*", "splash", true}, WildcardCase{"*", "a/b", false},
        WildcardCase{"**", "a/b", true}, WildcardCase{"win-*", "win-", true}, WildcardCase{"win-*", "win-7", true},
        WildcardCase{"win-*", "xwin-7", false}, WildcardCase{"*-x-*", "a-x-b-x-c", true},
        WildcardCase{"*/x", "a/x", true}, WildcardCase{"*/x", "a/b/x", false}, WildcardCase{"**/x", "a/b/x", true},
        // '?' is one character (a code point), not '/'.
        WildcardCase{"?", "a", true}, WildcardCase{"?", "", false}, WildcardCase{"?", "ab", false},
        WildcardCase{"?", "/", false}, WildcardCase{"?", "\xC3\xA9", true}, WildcardCase{"a?c", "abc", true},
        // Sets: ranges, negation with '!' or '^', ']' first is a member, and
        // "[*]" is how a literal '*' is written.
        WildcardCase{"[abc]", "b", true}, WildcardCase{"[abc]", "d", false}, WildcardCase{"[a-c]x", "bx", true},
        WildcardCase{"[!a-c]", "d", true}, WildcardCase{"[!a-c]", "a", false}, WildcardCase{"[^a-c]", "d", true},
        WildcardCase{"[]]", "]", true}, WildcardCase{"[!]]", "]", false}, WildcardCase{"[!]]", "a", true},
        WildcardCase{"[a-]", "-", true}, WildcardCase{"[*]", "*", true}, WildcardCase{"[*]", "a", false},
        WildcardCase{"w[0-9][0-9]", "w42", true}, WildcardCase{"w[0-9][0-9]", "w4", false}));

TEST(WildcardPatternTest, BadPatternsAreErrors) {
  // The cases are unclosed sets, including "[]", whose first ']' is a member and so leaves the set
  // open, and the reversed range z-a.
  for (const char* bad : {"[abc", "[", "[!", "[]", "x[z-a]"}) {
    EXPECT_FALSE(WildcardPattern::compile(bad)) << bad;
  }
}

TEST(WildcardPatternTest, KeepsItsSourceText) {
  auto pattern = WildcardPattern::compile("win-[0-9]*");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->source(), "win-[0-9]*");
}

}  // namespace
}  // namespace velmo::web
