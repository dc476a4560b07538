// UrlPattern's interface beyond what the web-platform-tests data covers:
// caller errors, inputs that do not parse, sharing between threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "velmo/web/url.h"
#include "velmo/web/url_pattern.h"

namespace velmo::web {
namespace {

// Checks the UrlPattern calls that the shared test data leaves out. A relative constructor string
// needs a base URL, and an init record given together with a separate base URL is a caller error.
// Inputs that fail to parse produce a successful result that holds no match. Further cases cover
// matching a parsed Url, has_regexp_groups(), ill-formed UTF-8, and one pattern copy run by exec()
// from four threads at once.
TEST(UrlPatternApiTest, ARelativeConstructorStringNeedsABaseUrl) {
  EXPECT_FALSE(UrlPattern::create("/books/:id"));
  auto pattern = UrlPattern::create("/books/:id", "https://example.com/shop/");
  ASSERT_TRUE(pattern) << pattern.error().message;
  EXPECT_EQ(pattern->hostname(), "example.com");
  EXPECT_EQ(pattern->pathname(), "/books/:id");
}

TEST(UrlPatternApiTest, AnInitRecordTakesNoSeparateBaseUrl) {
  // The base URL of an init record belongs in its own field, so supplying one beside it fails at
  // creation, and in exec() and test() below.
  EXPECT_FALSE(UrlPattern::create_from_input(UrlPatternInit{}, "https://example.com"));
  auto pattern = UrlPattern::create(UrlPatternInit{});
  ASSERT_TRUE(pattern);
  EXPECT_FALSE(pattern->exec(UrlPatternInit{}, "https://example.com"));
  EXPECT_FALSE(pattern->test(UrlPatternInit{}, "https://example.com"));
}

TEST(UrlPatternApiTest, InputsThatDoNotParseMatchNothing) {
  auto pattern = UrlPattern::create(UrlPatternInit{});
  ASSERT_TRUE(pattern);
  // Each pair is (input, base): text that is not a URL, a valid relative path against a base that
  // does not parse, and an IPv6 host missing its closing bracket.
  for (auto [input, base] : std::vector<std::pair<const char*, std::optional<std::string_view>>>{
           {"not a url", std::nullopt}, {"/x", "not a base"}, {"http://[::1", std::nullopt}}) {
    auto result = pattern->exec(std::string(input), base);
    // The outer result succeeds because none of these is a caller error; only the inner optional,
    // empty here, says there was no match.
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value()) << input;
  }
  // 99999 is outside the port range, so the init record yields no URL and nothing to match.
  auto init_result = pattern->exec(UrlPatternInit{.port = "99999"});
  ASSERT_TRUE(init_result);
  EXPECT_FALSE(init_result->has_value());
}

TEST(UrlPatternApiTest, MatchesAParsedUrlAndReportsItsHref) {
  auto pattern = UrlPattern::create("https://example.com/books/:id(\\d+)");
  ASSERT_TRUE(pattern);
  auto url = Url::parse("https://example.com/books/42?x");
  ASSERT_TRUE(url);
  auto result = pattern->exec(*url);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->inputs.size(), 1u);
  // The reported input is the Url's full href, its query included.
  EXPECT_EQ(std::get<std::string>(result->inputs[0]), "https://example.com/books/42?x");
  // find_group returns a pointer, null when the component has no group of that name.
  const auto* id = (*result)[UrlPatternComponent::Pathname].find_group("id");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->value, "42");
  EXPECT_FALSE(pattern->test(*Url::parse("https://example.com/books/x")));
}

TEST(UrlPatternApiTest, ReportsRegexpGroups) {
  struct Case {
    const char* pattern;
    bool has_regexp_groups;
  };
  // Only a group with a custom regexp, such as (\d+) or (https|wss), counts; "(.*)" reports false
  // just as "*" does.
  for (const Case& c : {Case{"https://example.com/:id(\\d+)", true}, Case{"https://example.com/:id", false},
                        Case{"https://example.com/(.*)", false}, Case{"http{s}?://*.example.com/*", false},
                        Case{"(https|wss)://example.com", true}}) {
    auto pattern = UrlPattern::create(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->has_regexp_groups(), c.has_regexp_groups) << c.pattern;
  }
}

TEST(UrlPatternApiTest, IllFormedUtf8IsReadAsReplacementCharacters) {
  // The byte 0xFF is not UTF-8, so it is read as U+FFFD, whose three UTF-8 bytes the pathname then
  // holds percent-encoded.
  auto pattern = UrlPattern::create(UrlPatternInit{.pathname = "/a\xFF"});
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->pathname(), "/a%EF%BF%BD");
  // The input carries the same byte, which becomes the same replacement character, so it matches.
  auto matched = pattern->test(std::string("https://example.com/a\xFF"));
  ASSERT_TRUE(matched);
  EXPECT_TRUE(*matched);
}

TEST(UrlPatternApiTest, OneCompiledPatternServesManyThreads) {
  auto pattern = UrlPattern::create("https://:sub.example.com/items/:id(\\d+)");
  ASSERT_TRUE(pattern);
  const UrlPattern shared = *pattern;  // copies share the compiled form
  std::vector<std::thread> threads;
  threads.reserve(4);
  std::vector<int> matched(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value so each thread builds its own subdomain, and each thread writes only
    // its own element of matched.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        auto url = Url::parse("https://s" + std::to_string(t) + ".example.com/items/" + std::to_string(i));
        auto result = shared.exec(*url);
        // A hit counts only when the id read from components[5] equals this thread's number, so
        // results crossing between threads would lower the count.
        if (result && result->components[5].find_group("id")->value == std::to_string(i)) ++matched[t];
      }
    });
  }
  // Every thread is joined before matched is read, so all of its writes are finished.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(matched, std::vector<int>(4, 500));
}

}  // namespace
}  // namespace velmo::web
