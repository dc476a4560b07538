#include "velmo/support/page_json.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo::support {
namespace {

TEST(PageJson, LoneSurrogatesReplaced) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"({"a":"\ud800"})", R"({"a":"\ufffd"})"},
      {R"(["x\uDC00y"])", R"(["x\ufffdy"])"},
      // A high surrogate followed by something other than a low one.
      {R"(["\ud800\ud800\udc00"])", R"(["\ufffd\ud800\udc00"])"},
      {R"(["\ud800\u0041"])", R"(["\ufffd\u0041"])"},
      {R"(["\udbff"])", R"(["\ufffd"])"},
      {R"(["\udc00\ud800"])", R"(["\ufffd\ufffd"])"},
      // Pairs and other escapes stay.
      {R"(["\ud83d\ude00 \u00e9 \\ud800 \" \n"])", R"(["\ud83d\ude00 \u00e9 \\ud800 \" \n"])"},
      // Keys too; nothing outside strings changes.
      {R"({"\ud800": 1, "b": [true, null]})", R"({"\ufffd": 1, "b": [true, null]})"},
      // Cut-off or malformed escapes are left for the parser to refuse.
      {R"(["\ud8)", R"(["\ud8)"},
      {R"(["\uzzzz"])", R"(["\uzzzz"])"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(with_lone_surrogates_replaced(c.in), c.out) << c.in;
}

TEST(PageJson, Parse) {
  struct Case {
    std::string text;
    nlohmann::json value;  // discarded: not JSON
  };
  const Case cases[] = {
      {R"({"title":"a\ud800b"})",
       {{"title",
         "a\xEF\xBF\xBD"
         "b"}}},
      {R"({"title":"\ud83d\ude00"})", {{"title", "\xF0\x9F\x98\x80"}}},
      {R"({"title":"Hi"})", {{"title", "Hi"}}},
      {R"({"title":"\ud800)", nlohmann::json::value_t::discarded},
      {R"({"title":"\uzzzz"})", nlohmann::json::value_t::discarded},
      {"not json", nlohmann::json::value_t::discarded},
  };
  for (const auto& c : cases) {
    auto value = parse_page_json(c.text);
    if (c.value.is_discarded()) {
      EXPECT_TRUE(value.is_discarded()) << c.text;
    } else {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace velmo::support
