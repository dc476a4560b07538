#include "velmo/plugins/notification_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo::plugins {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";
const std::string ELLIPSIS = "\xE2\x80\xA6";

TEST(NotificationText, DisplayText) {
  struct Case {
    nlohmann::json value;
    std::string text;
  };
  const Case cases[] = {
      {"Hi", "Hi"},
      {"", ""},
      {"\"quoted\"", "\"quoted\""},
      {42, "42"},
      {-1.5, "-1.5"},
      {true, "true"},
      {nullptr, "null"},
      {nlohmann::json::array({1, "x"}), "[1,\"x\"]"},
      {nlohmann::json::object({{"a", "b"}}), "{\"a\":\"b\"}"},
      // Invalid bytes inside a value that is written as JSON text do not stop it.
      {nlohmann::json::array({std::string("a\xFF")}), "[\"a" + FFFD + "\"]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(display_text(c.value), c.text) << c.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(NotificationText, ValidUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {"\xFF", FFFD},
      {"a\x80z", "a" + FFFD + "z"},
      // A sequence cut short is one replacement, and the byte after it counts afresh.
      {"\xE2\x82z", FFFD + "z"},
      {"\xF0\x9F\x98", FFFD},
      {"\xC3", FFFD},
      {"\xE2\x82\xC3\xA9", FFFD + "\xC3\xA9"},
      // Overlong forms, surrogates and values above U+10FFFF: each byte.
      {"\xC0\xAF", FFFD + FFFD},
      {"\xE0\x80\xAF", FFFD + FFFD + FFFD},
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
      {"\xF5\xBF", FFFD + FFFD},
      // A bus string ends at NUL: it is replaced too.
      {std::string("a\0b", 3), "a" + FFFD + "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(NotificationText, CappedText) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 5, "ab" + ELLIPSIS},
      {"abcd", 3, ELLIPSIS},
      // Never a cut inside a character.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 6, "\xC3\xA9" + ELLIPSIS},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 7, "\xC3\xA9\xC3\xA9" + ELLIPSIS},
      {"a\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 8, "a\xF0\x9F\x98\x80" + ELLIPSIS},
      {"a\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, "a" + ELLIPSIS},
      // No room for the ellipsis: nothing.
      {"abc", 2, ""},
  };
  for (const auto& c : cases) {
    const std::string out = capped_text(c.in, c.max);
    EXPECT_EQ(out, c.out) << c.in << " / " << c.max;
    EXPECT_LE(out.size(), c.max);
  }
}

TEST(NotificationText, MarkupEscaped) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a & b", "a &amp; b"},
      {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
      {"&amp;", "&amp;amp;"},
      // Quotes stay: they mean nothing outside a tag.
      {"\"it's\"", "\"it's\""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(markup_escaped(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velmo::plugins
