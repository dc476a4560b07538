/*
 * Exercises the updater's manifest helpers through table-driven cases. The helpers covered are
 * parse_manifest's version, field-type and pub_date rules, choose_entry's platform fallback over
 * an ordered key list, is_newer's version ordering, bundle_type_of_marker, and fill_endpoint's
 * placeholder substitution. Each expectation streams its input text so a failing row names itself.
 */
#include "velmo/updater/manifest.h"

#include <gtest/gtest.h>

namespace velmo::updater {
namespace {

// Keys in preference order: when both entries exist the nsis one wins, and the plain key is used
// only when the nsis key is absent.
const std::vector<std::string> KEYS = {"windows-x86_64-nsis", "windows-x86_64"};

// Dereferences the parse result unchecked, so callers pass only text that parses as a version.
support::Version v(const char* text) {
  return *support::Version::parse(text);
}

TEST(Manifest, VersionRules) {
  // The rows show that any number of leading lowercase 'v' are stripped, and that "name" is read
  // only when "version" is absent. Build metadata survives to_string. Uppercase V, leading spaces,
  // two-part versions, non-string values and non-object documents are refused.
  struct Case {
    const char* json;
    const char* version;  // nullptr: the manifest is refused
  } cases[] = {
      {R"({"version":"0.2.0"})", "0.2.0"},
      {R"({"version":"v0.2.0"})", "0.2.0"},
      {R"({"version":"vv0.2.0"})", "0.2.0"},
      {R"({"name":"v1.0.0-beta.1"})", "1.0.0-beta.1"},
      {R"({"version":"0.2.0","name":"9.9.9"})", "0.2.0"},
      {R"({"version":"0.1.1+build.3"})", "0.1.1+build.3"},
      {R"({"version":"V0.2.0"})", nullptr},
      {R"({"version":" 0.2.0"})", nullptr},
      {R"({"version":"0.2"})", nullptr},
      {R"({"version":2})", nullptr},
      {R"({"notes":"x"})", nullptr},
      {R"([])", nullptr},
      {R"("0.2.0")", nullptr},
      {R"(null)", nullptr},
  };
  for (const auto& c : cases) {
    // nlohmann::json::parse throws on malformed text, so every row is valid JSON and only
    // parse_manifest decides.
    auto m = parse_manifest(nlohmann::json::parse(c.json));
    if (c.version) {
      // ASSERT stops the test before m is dereferenced on a refused manifest.
      ASSERT_TRUE(m) << c.json;
      EXPECT_EQ(m->version.to_string(), c.version) << c.json;
    } else {
      EXPECT_FALSE(m) << c.json;
    }
  }
}

// Unknown keys are ignored and platforms stays empty when absent. A wrongly typed notes, an array
// for platforms, or a platform entry that is a string or lacks a signature refuses the whole
// manifest.
TEST(Manifest, OptionalKeysAndWrongTypes) {
  auto m = parse_manifest(nlohmann::json::parse(
      R"({"version":"0.2.0","notes":"n","pub_date":"2026-12-01T10:00:00Z","url":"https://x/a","signature":"s",)"
      R"("other":{"ignored":true}})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->notes, "n");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(m->url, "https://x/a");
  EXPECT_EQ(m->signature, "s");
  EXPECT_FALSE(m->platforms);
  for (const char* bad : {R"({"version":"0.2.0","notes":1})", R"({"version":"0.2.0","platforms":[]})",
                          R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u"}}})",
                          R"({"version":"0.2.0","platforms":{"windows-x86_64":"u"}})"}) {
    EXPECT_FALSE(parse_manifest(nlohmann::json::parse(bad))) << bad;
  }
}

// Accepted forms include lowercase separators, a space instead of T, fractional seconds, numeric
// offsets and second 60. Refused forms include a date alone, month 13, day 00, hour 24, no offset,
// a dot without digits and an offset without a colon.
TEST(Manifest, PublicationDate) {
  struct Case {
    const char* date;
    bool valid;
  } cases[] = {
      {"2026-12-01T10:00:00Z", true},
      {"2026-12-01t10:00:00z", true},
      {"2026-12-01T10:00:00.123Z", true},
      {"2026-12-01T10:00:00+01:00", true},
      {"2026-12-01 10:00:00-11:30", true},
      {"2026-12-01T23:59:60Z", true},
      {"2026-12-01", false},
      {"2026-13-01T10:00:00Z", false},
      {"2026-12-00T10:00:00Z", false},
      {"2026-12-01T24:00:00Z", false},
      {"2026-12-01T10:00:00", false},
      {"2026-12-01T10:00:00.Z", false},
      {"2026-12-01T10:00:00+0100", false},
      {"", false},
      {"Tue, 1 Dec 2026 10:00:00 GMT", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_rfc3339_date_time(c.date), c.valid) << c.date;
    // The same text goes through parse_manifest as pub_date, so the manifest must be refused
    // exactly when the date check fails.
    nlohmann::json json = {{"version", "0.2.0"}, {"pub_date", c.date}};
    EXPECT_EQ(parse_manifest(json).ok(), c.valid) << c.date;
  }
}

TEST(Manifest, BundleTypeMarker) {
  // Only the marker's suffix picks the type; any suffix other than these two yields "unknown".
  EXPECT_EQ(bundle_type_of_marker("__VELMO_BUNDLE_TYPE_VAR_NSS"), "nsis");
  EXPECT_EQ(bundle_type_of_marker("__VELMO_BUNDLE_TYPE_VAR_MSI"), "msi");
  EXPECT_EQ(bundle_type_of_marker("__VELMO_BUNDLE_TYPE_VAR_UNK"), "unknown");
}

// The top-level url and signature are used only when there is no platforms object. In the third
// row platforms exists without either key, so the top-level "top" is ignored and the error names
// the first key.
TEST(Manifest, PlatformChoice) {
  struct Case {
    const char* json;
    const char* url;  // nullptr: fails with error
    const char* error;
  } cases[] = {
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"plain","signature":"s"},
          "windows-x86_64-nsis":{"url":"nsis","signature":"s"}}})",
       "nsis", nullptr},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"plain","signature":"s"}}})", "plain", nullptr},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"l","signature":"s"}},"url":"top","signature":"s"})",
       nullptr, "the platform `windows-x86_64-nsis` was not found in the response `platforms` object"},
      {R"({"version":"1.0.0","url":"top","signature":"s"})", "top", nullptr},
      {R"({"version":"1.0.0","url":"top"})", nullptr, "the `signature` field was not set on the updater response"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(nlohmann::json::parse(c.json));
    ASSERT_TRUE(m) << c.json;
    // A failed choice carries a message the rows compare verbatim.
    auto e = choose_entry(*m, KEYS);
    if (c.url) {
      ASSERT_TRUE(e) << c.json;
      EXPECT_EQ(e->url, c.url);
    } else {
      ASSERT_FALSE(e) << c.json;
      EXPECT_EQ(e.error().message, c.error);
    }
  }
}

// Against 0.1.1, a higher core or build metadata counts as newer. A prerelease of the same core is
// older, while a prerelease of a higher core is newer.
TEST(Manifest, OfferedOnlyWhenNewer) {
  struct Case {
    const char* offered;
    bool newer;
  } cases[] = {
      {"0.2.0", true},       {"0.1.1", false},      {"0.1.0", false},       {"0.1.1+build.7", true},
      {"0.1.2-alpha", true}, {"0.1.1-rc.1", false}, {"1.0.0-beta.1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer(v(c.offered), v("0.1.1")), c.newer) << c.offered;
  // A release outranks its prereleases, and prerelease identifiers order beta.2 above beta.1 above
  // alpha.
  EXPECT_TRUE(is_newer(v("1.0.0"), v("1.0.0-beta.2")));
  EXPECT_TRUE(is_newer(v("1.0.0-beta.2"), v("1.0.0-beta.1")));
  EXPECT_TRUE(is_newer(v("1.0.0-beta.1"), v("1.0.0-alpha")));
}

// Each {{name}} is replaced at every occurrence, including its percent-encoded %7B%7B...%7D%7D
// spelling. The version's '+' becomes %2B, and unknown placeholders are left as written.
TEST(Manifest, EndpointPlaceholders) {
  const EndpointValues values{"0.1.1-rc.1+b", "windows", "x86_64", "nsis"};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://h/desktop/latest.json", "https://h/desktop/latest.json"},
      {"https://h/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}",
       "https://h/windows/x86_64/0.1.1-rc.1%2Bb?b=nsis"},
      {"https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D",
       "https://h/windows-x86_64/0.1.1-rc.1%2Bb"},
      {"https://h/{{target}}{{target}}/{{unknown}}", "https://h/windowswindows/{{unknown}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_endpoint(c.in, values), c.out) << c.in;
}

}  // namespace
}  // namespace velmo::updater
