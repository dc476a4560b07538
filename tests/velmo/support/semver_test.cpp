/*
 * Checks Version::parse, the precedence its comparison operators give, and compare_with_build,
 * which also orders by build metadata. Parsing is tested by reading fields, by a round trip
 * through to_string, and by a list of strings that must be refused. Ordering is tested on chains
 * in which each entry must compare below the next.
 */
#include <gtest/gtest.h>

#include "velmo/support/semver.h"

namespace velmo::support {
namespace {

TEST(Version, Parses) {
  auto v = Version::parse("0.1.1");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 1u);
  EXPECT_TRUE(v->pre.empty());
  EXPECT_EQ(Version::parse("1.2.3-rc.1+build.5")->to_string(), "1.2.3-rc.1+build.5");
  // The refused strings have too few or too many parts, a leading zero in a number or in a numeric
  // pre-release part, an empty pre-release or build part, an empty dot-separated part, letters, a
  // sign, or a major number too large to hold.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "a.b.c", "1.2.3-a..b",
                          "1.2.-3", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(Version::parse(bad)) << bad;
  }
}

TEST(Version, PrecedenceAsSemverDefinesIt) {
  // Each is lower than the next (semver.org's own example order).
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                           "1.1.0",       "2.0.0",         "10.0.0"};
  // Only neighbours are compared: beta.2 before beta.11 shows numeric parts compared as numbers,
  // and alpha before alpha.1 shows a shorter list ranking lower.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(*Version::parse(ordered[i]), *Version::parse(ordered[i + 1])) << ordered[i];
  }
  // The operators ignore build metadata: these two differ only after '+' and still compare equal.
  EXPECT_EQ(*Version::parse("1.0.0+a"), *Version::parse("1.0.0+b"));
}

TEST(Version, BuildMetadataAsTheLastKey) {
  // Each is lower than the next; build metadata only decides between versions
  // of equal precedence.
  const char* ordered[] = {"0.1.1-rc.1+z", "0.1.1",       "0.1.1+1",       "0.1.1+2",    "0.1.1+10",
                           "0.1.1+010.1",  "0.1.1+alpha", "0.1.1+alpha.1", "0.1.1+beta", "0.1.2"};
  // Both directions are checked for each pair. '+2' before '+10' shows numeric build parts
  // compared as numbers, and the first pair shows a pre-release staying below its release whatever
  // its build metadata.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = *Version::parse(ordered[i]), b = *Version::parse(ordered[i + 1]);
    EXPECT_EQ(compare_with_build(a, b), std::strong_ordering::less) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_EQ(compare_with_build(b, a), std::strong_ordering::greater) << ordered[i + 1] << " > " << ordered[i];
  }
  // Equal versions with the same build metadata give equal.
  EXPECT_EQ(compare_with_build(*Version::parse("1.0.0+b.7"), *Version::parse("1.0.0+b.7")),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace velmo::support
