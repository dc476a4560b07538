// Grant origins as the access checker compiles them.
#include <gtest/gtest.h>

#include "velmo/web/url.h"
#include "velmo/web/url_pattern.h"

namespace velmo::web {
namespace {

// Checks compile_origin_pattern, which compiles a grant origin string into a pattern whose
// matches() accepts a page either as a string or as a parsed Url. Each parameterized case pairs an
// origin with a page and the expected answer. It is checked through both overloads, the Url one
// only when the page parses. Two further tests check that the source text is kept with the
// pathname widened, and that malformed texts fail to compile.
struct OriginCase {
  const char* origin;
  const char* page;
  bool matches;
};

// Each parameter is one OriginCase, and gtest runs MatchesPageUrls once per value.
class OriginPatternTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginPatternTest, MatchesPageUrls) {
  const OriginCase& c = GetParam();
  auto pattern = compile_origin_pattern(c.origin);
  ASSERT_TRUE(pattern) << pattern.error().message;
  // A page that does not parse, such as "not a url", must make the string overload return false
  // rather than fail.
  EXPECT_EQ(pattern->matches(c.page), c.matches) << c.origin << " against " << c.page;
  // Pages that Url::parse rejects skip the Url overload, so they are checked only as strings.
  if (auto url = Url::parse(c.page)) {
    EXPECT_EQ(pattern->matches(*url), c.matches);
  }
}

// Writing port 443 equals the https default and the host is compared without case, so both match.
// The false cases differ by port, scheme or host label, or carry the origin only inside a query.
INSTANTIATE_TEST_SUITE_P(Grants, OriginPatternTest,
                         ::testing::Values(
                             // The service origin: scheme https, exactly its host, the default
                             // port; any path, query and fragment.
                             OriginCase{"https://kalvoren.app", "https://kalvoren.app", true},
                             OriginCase{"https://kalvoren.app", "https://kalvoren.app/anything?x#y", true},
                             OriginCase{"https://kalvoren.app", "https://kalvoren.app/a/b/c", true},
                             OriginCase{"https://kalvoren.app", "https://kalvoren.app:443/", true},
                             OriginCase{"https://kalvoren.app", "https://KALVOREN.app/", true},
                             OriginCase{"https://kalvoren.app", "https://kalvoren.app:8443/", false},
                             OriginCase{"https://kalvoren.app", "http://kalvoren.app/", false},
                             OriginCase{"https://kalvoren.app", "wss://kalvoren.app/", false},
                             OriginCase{"https://kalvoren.app", "https://www.kalvoren.app/", false},
                             OriginCase{"https://kalvoren.app", "https://kalvoren.app.example.com/", false},
                             OriginCase{"https://kalvoren.app", "https://example.com/?https://kalvoren.app", false},
                             OriginCase{"https://kalvoren.app", "data:text/html,<p>hi", false},
                             OriginCase{"https://kalvoren.app", "not a url", false},
                             // The development origin: only its own port.
                             OriginCase{"http://localhost:5177", "http://localhost:5177/x", true},
                             OriginCase{"http://localhost:5177", "http://localhost:5177", true},
                             OriginCase{"http://localhost:5177", "http://localhost:5178/", false},
                             OriginCase{"http://localhost:5177", "http://localhost/", false},
                             OriginCase{"http://localhost:5177", "http://127.0.0.1:5177/", false},
                             OriginCase{"http://localhost:5177", "https://localhost:5177/", false},
                             // The pathname "/" and empty search and hash components widen to "*";
                             // any other pathname stays as written.
                             OriginCase{"https://kalvoren.app/", "https://kalvoren.app/deep/path", true},
                             OriginCase{"https://kalvoren.app/?", "https://kalvoren.app/?q=1", true},
                             OriginCase{"https://kalvoren.app/#", "https://kalvoren.app/#top", true},
                             OriginCase{"https://kalvoren.app/app", "https://kalvoren.app/app?x#y", true},
                             OriginCase{"https://kalvoren.app/app", "https://kalvoren.app/app/x", false},
                             OriginCase{"https://kalvoren.app/app", "https://kalvoren.app/", false},
                             // An explicit wildcard port matches every port.
                             OriginCase{"https://kalvoren.app:*", "https://kalvoren.app:8443/", true}));

// source() returns the text exactly as given. The pathname is widened to "*", while the port stays
// "", which accepts only the default port, as the ":8443" case above shows.
TEST(OriginPatternCompileTest, KeepsItsSourceText) {
  auto pattern = compile_origin_pattern("https://kalvoren.app");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->source(), "https://kalvoren.app");
  EXPECT_EQ(pattern->pattern().pathname(), "*");
  EXPECT_EQ(pattern->pattern().port(), "");
}

TEST(OriginPatternCompileTest, TextsThatDoNotCompileAreErrors) {
  // Each text fails for its own reason: it is empty, it has no scheme, it is relative with no
  // base, it has an unclosed regexp group, its port is out of range, it repeats a group name, or
  // its hostname holds a space.
  for (const char* bad : {"", "kalvoren.app", "/relative", "https://(", "https://kalvoren.app:99999",
                          "https://kalvoren.app/:a/:a", "https://kal voren.app"}) {
    EXPECT_FALSE(compile_origin_pattern(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmo::web
