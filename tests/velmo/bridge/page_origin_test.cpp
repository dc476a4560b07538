/*
 * Tests how a page is judged local or remote. A page is local if it is on the framework's own
 * local host, on the frontend's scheme, host and port, or on "<name>.localhost" for a listed
 * custom protocol. call_origin turns the origin string a page reports into a CallOrigin, which
 * keeps the parsed URL for remote pages. A string that does not parse as a URL gives a remote
 * origin with no page.
 */
#include "velmo/bridge/page_origin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::bridge {
namespace {

using web::Url;

TEST(PageLocality, LocalHostFrontendAndCustomProtocols) {
  // Custom protocol names; each one makes "<name>.localhost" count as local.
  const std::vector<std::string> protocols = {"asset", "stream"};
  struct Row {
    std::optional<std::string_view> frontend;
    std::string_view page;
    PageLocality expected;
  };
  using enum PageLocality;
  const std::vector<Row> rows = {
      // The framework's own local host, over http or https, any port.
      {"https://kalvoren.app/", "http://velmo.localhost/index.html", Local},
      {"https://kalvoren.app/", "https://velmo.localhost/", Local},
      {"https://kalvoren.app/", "http://VELMO.localhost:8080/", Local},
      {"https://kalvoren.app/", "ws://velmo.localhost/", Remote},
      {"https://kalvoren.app/", "http://sub.velmo.localhost/", Remote},
      // The frontend location: same scheme, host and port, any path.
      {"https://kalvoren.app/", "https://kalvoren.app/login?next=%2F#x", Local},
      {"https://kalvoren.app/", "https://kalvoren.app:443/", Local},
      {"https://kalvoren.app/", "http://kalvoren.app/", Remote},
      {"https://kalvoren.app/", "https://kalvoren.app:444/", Remote},
      {"https://kalvoren.app/", "https://www.kalvoren.app/", Remote},
      {"https://kalvoren.app/", "https://user@kalvoren.app/", Local},
      {"http://localhost:5177/", "http://localhost:5177/dev", Local},
      {"http://localhost:5177/", "http://localhost:5178/dev", Remote},
      {"http://localhost:5177/", "http://127.0.0.1:5177/", Remote},
      // Custom protocols serve pages on "<name>.localhost".
      {"https://kalvoren.app/", "http://asset.localhost/a.png", Local},
      {"https://kalvoren.app/", "https://stream.localhost/", Local},
      {"https://kalvoren.app/", "http://other.localhost/", Remote},
      {"https://kalvoren.app/", "http://localhost/", Remote},
      {"https://kalvoren.app/", "asset://localhost/", Remote},
      {"https://kalvoren.app/", "data:text/html,<p>x</p>", Remote},
      // Without a frontend location only the framework's own origins are local.
      {std::nullopt, "https://kalvoren.app/", Remote},
      {std::nullopt, "http://velmo.localhost/", Local},
      {std::nullopt, "http://asset.localhost/", Local},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.frontend.value_or("(none)") << " " << row.page);
    const std::optional<Url> frontend = row.frontend ? Url::parse(*row.frontend) : std::nullopt;
    // The frontend URLs and every page URL must parse, so each row tests locality and never
    // parsing.
    ASSERT_EQ(frontend.has_value(), row.frontend.has_value());
    const std::optional<Url> page = Url::parse(row.page);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page_locality(frontend, protocols, *page), row.expected);
  }
}

TEST(CallOrigin, RemoteCallsKeepTheirPageUrl) {
  const std::optional<Url> frontend = Url::parse("https://kalvoren.app/");
  // An empty protocol list: only the framework host and the frontend can be local.
  const CallOrigin local = call_origin(frontend, {}, "https://kalvoren.app/x");
  EXPECT_EQ(local.locality(), PageLocality::Local);

  const CallOrigin remote = call_origin(frontend, {}, "https://www.kalvoren.app/x");
  EXPECT_EQ(remote.locality(), PageLocality::Remote);
  ASSERT_TRUE(remote.page().has_value());
  EXPECT_EQ(remote.page()->href(), "https://www.kalvoren.app/x");

  // An opaque origin such as a data: page's "null" is no URL at all.
  for (const std::string_view opaque : {"null", "", "kalvoren.app"}) {
    // These strings do not parse as URLs, so the call counts as remote and carries no page for
    // remote grants to match.
    const CallOrigin o = call_origin(frontend, {}, opaque);
    EXPECT_EQ(o.locality(), PageLocality::Remote) << opaque;
    EXPECT_FALSE(o.page().has_value()) << opaque;
  }
}

}  // namespace
}  // namespace velmo::bridge
