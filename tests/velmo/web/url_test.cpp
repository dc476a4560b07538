// What the shell relies on beyond the web-platform-tests data: hosts as the
// parser writes them, data: and deep-link URLs, ill-formed UTF-8, the record
// accessors and failure values.
#include <gtest/gtest.h>

#include <string>

#include "velmo/web/host.h"
#include "velmo/web/url.h"

namespace velmo::web {
namespace {

struct HostCase {
  std::string_view input;
  std::string_view host_serialized;  // empty: parse fails
  std::optional<std::uint16_t> port;
};

// The host as the parser writes it, per kind of scheme: special schemes
// lower-case and IDNA-encode domains and normalise IP addresses and default
// ports; other schemes keep an opaque host as written.
TEST(Url, HostsAsTheParserWritesThem) {
  const HostCase cases[] = {
      {"HTTPS://Kalvoren.APP:443/x", "kalvoren.app", std::nullopt},
      {"https://kalvoren.app:8443/", "kalvoren.app", 8443},
      {"http://KALVOREN.app:80", "kalvoren.app", std::nullopt},
      {"http://kalvoren.app.:81", "kalvoren.app.", 81},
      {"https://b\xC3\xBC"
       "cher.example/",
       "xn--bcher-kva.example", std::nullopt},
      {"https://%62%C3%BCcher.example/", "xn--bcher-kva.example", std::nullopt},
      {"http://0x7f.1/", "127.0.0.1", std::nullopt},
      {"http://2130706433/", "127.0.0.1", std::nullopt},
      {"http://[0:0:0:0:0:0:0:1]:5177/", "[::1]", 5177},
      {"http://[::FFFF:192.168.0.1]/", "[::ffff:c0a8:1]", std::nullopt},
      {"ws://localhost:80/", "localhost", std::nullopt},
      {"wss://localhost:80/", "localhost", 80},
      {"file://LOCALHOST/etc", "", std::nullopt},
      {"kalvoren://Open/Path", "Open", std::nullopt},
      {"kalvoren://x%41y:80/", "x%41y", 80},
      {"kalvoren://b\xC3\xBC"
       "cher/",
       "b%C3%BCcher", std::nullopt},
      {"kalvoren://[::1]/", "[::1]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_TRUE(url->has_host());
    EXPECT_EQ(url->host_serialized(), c.host_serialized);
    EXPECT_EQ(url->port_number(), c.port);
  }
}

TEST(Url, HostFailures) {
  for (std::string_view input : {
           "https://exa mple.com/",          // space
           "https://ex%00ample.com/",        // forbidden domain code point after decoding
           "https://1.2.3.256/",             // ends in a number, not IPv4
           "https://[::1/",                  // unclosed bracket
           "https://[1:2:3:4:5:6:7:8:9]/",   // too many pieces
           "https://xn--/",                  // empty Punycode label
           "https://\xEF\xBF\xBD.example/",  // U+FFFD is disallowed by UTS #46
           "kalvoren://a<b/",                // forbidden host code point in an opaque host
           "https://:443/",                  // empty host
           "https://h:65536/",               // port out of range
       }) {
    EXPECT_FALSE(Url::parse(input).has_value()) << input;
  }
}

TEST(Url, DataUrlHasAnOpaquePath) {
  auto url = Url::parse("data:text/html;charset=utf-8,<h1>Hi there</h1>#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "data");
  EXPECT_TRUE(url->has_opaque_path());
  EXPECT_FALSE(url->has_host());
  EXPECT_EQ(url->pathname(), "text/html;charset=utf-8,<h1>Hi there</h1>");
  EXPECT_EQ(url->hash(), "#frag");
  EXPECT_EQ(url->origin(), "null");
  EXPECT_TRUE(url->path_segments().empty());
  // Relative references cannot resolve against an opaque path, fragments can.
  EXPECT_FALSE(Url::parse("other", &*url).has_value());
  auto fragment_only = Url::parse("#x", &*url);
  ASSERT_TRUE(fragment_only.has_value());
  EXPECT_EQ(fragment_only->href(), "data:text/html;charset=utf-8,<h1>Hi there</h1>#x");
}

TEST(Url, DeepLinkRecord) {
  auto url = Url::parse("kalvoren://open/workspace/a%20b/?id=42&x=%3F#top");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "kalvoren");
  EXPECT_FALSE(url->is_special());
  EXPECT_EQ(url->host_serialized(), "open");
  EXPECT_EQ(url->path_segments(), (std::vector<std::string>{"workspace", "a%20b", ""}));
  EXPECT_EQ(url->query(), std::optional<std::string>("id=42&x=%3F"));
  EXPECT_EQ(url->fragment(), std::optional<std::string>("top"));
  EXPECT_EQ(url->origin(), "null");
  // Without "//" there is no host, and the path is opaque.
  auto bare = Url::parse("kalvoren:open?x");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->has_host());
  EXPECT_TRUE(bare->has_opaque_path());
  EXPECT_EQ(bare->query(), std::optional<std::string>("x"));
}

// Ill-formed UTF-8 is read the way a browser's decoder reads it: each
// maximal ill-formed subpart becomes U+FFFD (percent-encoded where it lands).
TEST(Url, IllFormedUtf8BecomesReplacementCharacter) {
  struct Case {
    std::string_view input;
    std::string_view href;
  };
  const Case cases[] = {
      {"https://example.com/\xFF", "https://example.com/%EF%BF%BD"},
      {"https://example.com/?\xC3", "https://example.com/?%EF%BF%BD"},
      {"https://example.com/#\xE2\x82", "https://example.com/#%EF%BF%BD"},
      {"https://example.com/\xE0\x80x", "https://example.com/%EF%BF%BD%EF%BF%BDx"},
      {"https://example.com/\xED\xA0\x80", "https://example.com/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://example.com/\xF4\x90\x80\x80", "https://example.com/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"kalvoren:\xC0\xAF", "kalvoren:%EF%BF%BD%EF%BF%BD"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.href;
    EXPECT_EQ(url->href(), c.href);
  }
  EXPECT_FALSE(Url::parse("https://exa\xFFmple.com/").has_value());
  EXPECT_FALSE(Url::parse("https://exa%FFmple.com/").has_value());
}

TEST(Url, FailuresAreValues) {
  EXPECT_FALSE(Url::parse("").has_value());
  EXPECT_FALSE(Url::parse("relative/path").has_value());
  EXPECT_FALSE(Url::parse("https://").has_value());
  EXPECT_FALSE(Url::parse("a", "not a base").has_value());
  EXPECT_TRUE(Url::parse("a", "https://example.com/dir/").has_value());

  auto url = Url::parse("https://example.com/a");
  ASSERT_TRUE(url.has_value());
  EXPECT_FALSE(url->set_href("no scheme"));
  EXPECT_EQ(url->href(), "https://example.com/a");
  EXPECT_TRUE(url->set_href("https://example.org/b"));
  EXPECT_EQ(url->href(), "https://example.org/b");

  Url copy = *url;
  EXPECT_FALSE(Url::parse_with_override("99999", copy, ParserState::Port));
  EXPECT_FALSE(Url::parse_with_override("x", copy, ParserState::Port));
  EXPECT_FALSE(Url::parse_with_override("a:1", copy, ParserState::Hostname));
  EXPECT_FALSE(Url::parse_with_override("1", copy, ParserState::SchemeStart));
  EXPECT_EQ(copy, *url);
  EXPECT_TRUE(Url::parse_with_override("8080", copy, ParserState::Port));
  EXPECT_EQ(copy.port(), "8080");
  EXPECT_FALSE(copy == *url);
}

TEST(Url, PercentEncodeSets) {
  struct Case {
    PercentEncodeSet set;
    std::string_view expected;
  };
  const std::string_view input = " \"#<>?`{}/:;=@[\\]^|$%&+,!'()~\x7F\xC3\xA9";
  const Case cases[] = {
      {PercentEncodeSet::C0Control, " \"#<>?`{}/:;=@[\\]^|$%&+,!'()~%7F%C3%A9"},
      {PercentEncodeSet::Fragment, "%20%22#%3C%3E?%60{}/:;=@[\\]^|$%&+,!'()~%7F%C3%A9"},
      {PercentEncodeSet::Query, "%20%22%23%3C%3E?`{}/:;=@[\\]^|$%&+,!'()~%7F%C3%A9"},
      {PercentEncodeSet::SpecialQuery, "%20%22%23%3C%3E?`{}/:;=@[\\]^|$%&+,!%27()~%7F%C3%A9"},
      {PercentEncodeSet::Path, "%20%22%23%3C%3E%3F%60%7B%7D/:;=@[\\]%5E|$%&+,!'()~%7F%C3%A9"},
      {PercentEncodeSet::Userinfo, "%20%22%23%3C%3E%3F%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%5E%7C$%&+,!'()~%7F%C3%A9"},
      {PercentEncodeSet::Component,
       "%20%22%23%3C%3E%3F%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%5E%7C%24%25%26%2B%2C!'()~%7F%C3%A9"},
      {PercentEncodeSet::FormUrlencoded,
       "%20%22%23%3C%3E%3F%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%5E%7C%24%25%26%2B%2C%21%27%28%29%7E%7F%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(input, c.set), c.expected) << static_cast<int>(c.set);
  EXPECT_EQ(percent_encode("a\xFF", PercentEncodeSet::Path), "a%EF%BF%BD");
  EXPECT_EQ(percent_decode("%41%zz%4a%c3%a9%"), "A%zzJ\xC3\xA9%");
}

TEST(Url, SpecialSchemesAndDefaultPorts) {
  struct Case {
    std::string_view scheme;
    bool special;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {{"http", true, 80},  {"https", true, 443},    {"ws", true, 80},
                        {"wss", true, 443},  {"ftp", true, 21},       {"file", true, std::nullopt},
                        {"data", false, {}}, {"kalvoren", false, {}}, {"HTTP", false, {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_special_scheme(c.scheme), c.special) << c.scheme;
    EXPECT_EQ(default_port(c.scheme), c.port) << c.scheme;
  }
}

TEST(Host, Ipv6Serialization) {
  struct Case {
    std::string_view input;
    std::string_view serialized;
  };
  const Case cases[] = {
      {"::", "::"},
      {"1::", "1::"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},       // the longest run of zeros is compressed
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},     // the first of two equal runs
      {"1:2:3:4:5:6:0:8", "1:2:3:4:5:6:0:8"},  // a single zero is not compressed
      {"::1.2.3.4", "::102:304"},
  };
  for (const auto& c : cases) {
    auto address = parse_ipv6(c.input);
    ASSERT_TRUE(address.has_value()) << c.input;
    EXPECT_EQ(serialize_ipv6(*address), c.serialized);
  }
}

}  // namespace
}  // namespace velmo::web
