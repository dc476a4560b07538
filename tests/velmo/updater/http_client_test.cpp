/*
 * Drives HttpClient::get against local TestServer instances and checks what reaches the
 * ResponseHandler and what the servers were asked. Each server is built with a callback that maps
 * a request target to a canned answer. Each test runs one or more gets and then compares the
 * request targets or request lines the servers logged. Seen collects the heads and the body that a
 * handler receives. The fixture clears the proxy variables before and after each test, so only the
 * proxy test has them set.
 */
#include "velmo/updater/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/velmo/updater/test_server.h"

namespace velmo::updater {
namespace {

using testing::Answer;
using testing::Request;
using testing::TestServer;

// What a handler was given.
struct Seen {
  // Every head the client delivered, in order. Tests expect exactly one, so a second entry would
  // mean an interim or redirect head got through.
  std::vector<HttpResponseHead> heads;
  // Chunks are appended as they arrive, which keeps the order the client delivered them in.
  std::string body;

  // Both callbacks return true to let the transfer go on. The lambdas capture this, so the Seen
  // must outlive the get that uses its handler.
  ResponseHandler handler() {
    return {[this](const HttpResponseHead& head) {
              heads.push_back(head);
              return true;
            },
            [this](std::span<const std::uint8_t> chunk) {
              body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
              return true;
            }};
  }
};

// Targets of every request the server has received so far, in arrival order. Tests slice this list
// from a saved count to see the requests of a single get.
std::vector<std::string> targets(const TestServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.target());
  return out;
}

// Whole request lines rather than targets, so a proxy's log shows the method and either the
// absolute URL or the CONNECT authority.
std::vector<std::string> request_lines(const TestServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.line);
  return out;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::clear_proxy_environment(); }
  void TearDown() override { testing::clear_proxy_environment(); }

  // The fixed user agent is what the header test expects on every hop. Proxies stay off unless a
  // test asks for FromEnvironment.
  static HttpClient client(ProxyMode proxies = ProxyMode::None) {
    HttpClientOptions options;
    options.user_agent = "test-agent/1";
    options.proxy_mode = proxies;
    auto built = HttpClient::build(options);
    EXPECT_TRUE(built);
    return std::move(built).value();
  }
};

// Redirects are followed to the response that has its own content; only that
// response's head and body reach the handler, whatever came before it.
TEST_F(HttpClientTest, OnlyTheResponsesOwnHeadAndBodyAreDelivered) {
  // Absolute and scheme-relative redirects need the server's own port and URL, but the server
  // exists only once its constructor returns. The pointer is set right after construction and is
  // read only when a request arrives.
  TestServer* self = nullptr;
  TestServer server([&](const Request& r) {
    const auto t = r.target();
    // Redirect answers carry headers the final answer lacks. A head that mixed hops would
    // therefore show a second X-Hop value or a Set-Cookie.
    const std::string redirect_extra = "X-Hop: redirect\r\nSet-Cookie: hop=1\r\n";
    for (const char* status : {"300", "301", "302", "303", "304", "307", "308"}) {
      if (t == std::string("/status/") + status) {
        return TestServer::reply(std::stoi(status), "redirect body", "Location: /final\r\n" + redirect_extra);
      }
    }
    // ../c resolved against /relative/a/b gives /relative/c, and the query string is kept.
    if (t == "/relative/a/b") return TestServer::reply(302, "redirect body", "Location: ../c?q=1\r\n" + redirect_extra);
    if (t == "/relative/c?q=1") return TestServer::reply(200, "final body", "X-Hop: final\r\n");
    // A Location that starts with // keeps the current scheme and takes the host and port from the
    // value.
    if (t == "/scheme-relative") {
      return TestServer::reply(301, "redirect body",
                               "Location: //127.0.0.1:" + std::to_string(self->port()) + "/final\r\n" + redirect_extra);
    }
    if (t == "/absolute") {
      return TestServer::reply(307, "redirect body", "Location: " + self->url("/final") + "\r\n" + redirect_extra);
    }
    if (t == "/no-location") return TestServer::reply(302, "own body", "X-Hop: own\r\n");
    if (t == "/empty-location") return TestServer::reply(301, "own body", "Location: \r\nX-Hop: own\r\n");
    if (t == "/no-location-bodyless") return TestServer::reply(304, "", "X-Hop: own\r\n", false);
    // These are raw answers: a 1xx interim response comes before the real one on the same
    // connection, and its headers must be dropped rather than delivered or merged.
    if (t == "/early-hints") {
      return Answer{
          "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\nX-Hop: interim\r\n\r\n"
          "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Hop: final\r\nContent-Length: 10\r\n\r\nfinal body",
          {}};
    }
    // After the 100 Continue the real answer is itself a redirect, and it must still be followed.
    if (t == "/continue-then-redirect") {
      return Answer{
          "HTTP/1.1 100 Continue\r\nX-Hop: interim\r\n\r\n"
          "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: /final\r\nX-Hop: redirect\r\n"
          "Content-Length: 13\r\n\r\nredirect body",
          {}};
    }
    if (t == "/final") return TestServer::reply(200, "final body", "X-Hop: final\r\n");
    return TestServer::reply(404, "missing");
  });
  self = &server;

  // The expected status and body of the delivered response, and the targets requested by one get,
  // in order.
  struct Case {
    const char* path;
    long status;
    const char* body;
    std::vector<std::string> requests;
  } cases[] = {
      // Any 3xx answer that names a place to go is a redirect.
      {"/status/300", 200, "final body", {"/status/300", "/final"}},
      {"/status/301", 200, "final body", {"/status/301", "/final"}},
      {"/status/302", 200, "final body", {"/status/302", "/final"}},
      {"/status/303", 200, "final body", {"/status/303", "/final"}},
      {"/status/304", 200, "final body", {"/status/304", "/final"}},
      {"/status/307", 200, "final body", {"/status/307", "/final"}},
      {"/status/308", 200, "final body", {"/status/308", "/final"}},
      {"/relative/a/b", 200, "final body", {"/relative/a/b", "/relative/c?q=1"}},
      {"/scheme-relative", 200, "final body", {"/scheme-relative", "/final"}},
      {"/absolute", 200, "final body", {"/absolute", "/final"}},
      // A redirect status without a place to go is the response itself.
      {"/no-location", 302, "own body", {"/no-location"}},
      {"/no-location-bodyless", 304, "", {"/no-location-bodyless"}},
      {"/empty-location", 301, "own body", {"/empty-location"}},
      {"/early-hints", 200, "final body", {"/early-hints"}},
      {"/continue-then-redirect", 200, "final body", {"/continue-then-redirect", "/final"}},
  };
  // One client serves every case. The server's log keeps growing across cases, so asked marks
  // where the previous case's requests end.
  const auto c0 = client();
  std::size_t asked = 0;
  for (const auto& c : cases) {
    Seen seen;
    auto end = c0.get(server.url(c.path), {}, seen.handler());
    ASSERT_TRUE(end) << c.path << ": " << end.error().message;
    EXPECT_EQ(*end, TransferEnd::Complete) << c.path;
    // Exactly one head even for chains: interim and redirect heads never reach the handler.
    ASSERT_EQ(seen.heads.size(), 1u) << c.path;
    const auto& head = seen.heads[0];
    EXPECT_EQ(head.status, c.status) << c.path;
    EXPECT_EQ(seen.body, c.body) << c.path;
    // The head holds the last response's headers alone: no interim or
    // redirect header is mixed in.
    const auto hop = head.headers.find("x-hop");
    ASSERT_NE(hop, head.headers.end()) << c.path;
    // Cases with status 200 end at the final answer. The rest end at an answer delivered as it is,
    // whose X-Hop is "own". A single value shows that headers were not merged across hops.
    EXPECT_EQ(hop->second, std::vector<std::string>{std::string(c.status == 200 ? "final" : "own")}) << c.path;
    // Link came only from the 103 answer and Set-Cookie only from redirects, so their absence
    // shows that those heads were discarded.
    EXPECT_FALSE(head.header("Link")) << c.path;
    EXPECT_FALSE(head.header("Set-Cookie")) << c.path;
    const auto all = targets(server);
    // For /status/301 this slice is {"/status/301", "/final"}: the redirect and the hop it named,
    // and nothing more.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(asked), all.end()), c.requests)
        << c.path;
    asked = all.size();
  }
}

TEST_F(HttpClientTest, RepeatedHeadersKeepEveryValue) {
  TestServer server([](const Request&) {
    // Set-Cookie arrives three times with different letter case and spacing. X-Empty has no value
    // at all, and X-Blank has only a space.
    return TestServer::reply(200, "",
                             "Set-Cookie: a=1\r\nX-Other: x\r\nset-cookie: b=2\r\nSET-COOKIE:  c=3 \r\nX-Empty:\r\n"
                             "X-Blank: \r\n");
  });
  Seen seen;
  auto end = client().get(server.url("/"), {}, seen.handler());
  ASSERT_TRUE(end) << end.error().message;
  ASSERT_EQ(seen.heads.size(), 1u);
  const auto& headers = seen.heads[0].headers;
  // The map was looked up as "x-hop" earlier and as "Set-Cookie" here, so its lookup ignores case.
  // Values keep their arrival order with surrounding spaces trimmed, so " c=3 " becomes "c=3".
  const auto cookies = headers.find("Set-Cookie");
  ASSERT_NE(cookies, headers.end());
  EXPECT_EQ(cookies->second, (std::vector<std::string>{"a=1", "b=2", "c=3"}));
  // header() gives only the first value of a repeated header.
  EXPECT_EQ(seen.heads[0].header("set-cookie"), "a=1");
  EXPECT_EQ(seen.heads[0].header("X-OTHER"), "x");
  EXPECT_EQ(seen.heads[0].header("X-Empty"), "");
  EXPECT_EQ(seen.heads[0].header("X-Blank"), "");
}

// Ten redirects are followed; the eleventh is not, and nothing of the chain
// reaches the handler.
TEST_F(HttpClientTest, RedirectChainsEndAtTheLimit) {
  TestServer server([](const Request& r) {
    const auto t = r.target();
    // The number after the last slash counts the hops left: /chain/3 redirects to /chain/2, and so
    // on down to 0, which answers 200.
    const int left = std::stoi(t.substr(t.rfind('/') + 1));
    if (left == 0) return TestServer::reply(200, "end");
    return TestServer::reply(302, "redirect body", "Location: /chain/" + std::to_string(left - 1) + "\r\n");
  });
  const auto c = client();
  Seen at_limit;
  // Starting at MAX_REDIRECTS takes exactly that many redirects, the last one allowed, for 1 +
  // MAX_REDIRECTS requests in all.
  auto end = c.get(server.url("/chain/" + std::to_string(MAX_REDIRECTS)), {}, at_limit.handler());
  ASSERT_TRUE(end) << end.error().message;
  EXPECT_EQ(*end, TransferEnd::Complete);
  ASSERT_EQ(at_limit.heads.size(), 1u);
  EXPECT_EQ(at_limit.heads[0].status, 200);
  EXPECT_EQ(at_limit.body, "end");
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(1 + MAX_REDIRECTS));

  Seen beyond;
  // This chain is one hop longer than allowed. The client still sends 1 + MAX_REDIRECTS requests
  // before refusing, and the handler sees nothing.
  auto refused = c.get(server.url("/chain/" + std::to_string(MAX_REDIRECTS + 1)), {}, beyond.handler());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "too many redirects");
  EXPECT_TRUE(beyond.heads.empty());
  EXPECT_EQ(beyond.body, "");
  // The count is cumulative: each of the two gets sent 1 + MAX_REDIRECTS requests, which is 22
  // with ten redirects.
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(2 * (1 + MAX_REDIRECTS)));
}

// The handler ends the transfer at the head or at a chunk; after a stop at
// the head no chunk is given.
TEST_F(HttpClientTest, TheHandlerCanStopTheTransfer) {
  TestServer server([](const Request& r) {
    if (r.target() == "/bodyless") return TestServer::reply(204, "", "", false);
    if (r.target() == "/redirect") return TestServer::reply(302, "redirect body", "Location: /body\r\n");
    return TestServer::reply(200, std::string(100000, 'b'));
  });
  struct Case {
    const char* path;
    bool stop_at_head;
  } cases[] = {{"/body", true}, {"/body", false}, {"/bodyless", true}, {"/redirect", true}, {"/redirect", false}};
  const auto c0 = client();
  for (const auto& c : cases) {
    int heads = 0, chunks = 0;
    // The head handler's return value decides the case. False ends the transfer at the head; true
    // lets the body start, and the chunk handler's false then ends it at the first chunk.
    const ResponseHandler handler{[&](const HttpResponseHead&) {
                                    ++heads;
                                    return !c.stop_at_head;
                                  },
                                  [&](std::span<const std::uint8_t>) {
                                    ++chunks;
                                    return false;
                                  }};
    auto end = c0.get(server.url(c.path), {}, handler);
    ASSERT_TRUE(end) << c.path << ": " << end.error().message;
    EXPECT_EQ(*end, TransferEnd::StoppedByHandler) << c.path;
    EXPECT_EQ(heads, 1) << c.path;
    // /bodyless stopped at the head still reports StoppedByHandler, although there was no body
    // left to skip.
    EXPECT_EQ(chunks, c.stop_at_head ? 0 : 1) << c.path;
  }
}

// A case-insensitive name test over the raw request headers. Names of different length never
// match, because std::equal with four iterators also compares lengths.
bool has_header(const Request& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(), [&](const auto& h) {
    return std::equal(h.first.begin(), h.first.end(), name.begin(), name.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  });
}

// The user agent and the request headers go with every hop; the credentials
// only to the first URL's origin, not to a redirect's other one.
TEST_F(HttpClientTest, RequestHeadersOnEveryHopCredentialsOnlyToTheirOrigin) {
  // A second server, so that the last hop goes to another origin.
  TestServer other([](const Request&) { return TestServer::reply(200, "final body"); });
  // /start redirects within the same origin and any other target redirects to other, so the chain
  // is first, first, other.
  TestServer first([&](const Request& r) {
    if (r.target() == "/start") return TestServer::reply(302, "", "Location: /same-origin\r\n");
    return TestServer::reply(307, "", "Location: " + other.url("/final") + "\r\n");
  });
  // X-Custom has two values, to show that a repeated request header goes out as two lines. X-Empty
  // has an empty value that must still be sent.
  const HeaderMap headers{
      {"Authorization", {"Bearer secret"}}, {"Cookie", {"session=1"}}, {"X-Custom", {"a", "b"}}, {"X-Empty", {""}}};
  Seen seen;
  auto end = client().get(first.url("/start"), headers, seen.handler());
  ASSERT_TRUE(end) << end.error().message;
  EXPECT_EQ(seen.body, "final body");

  auto hops = first.requests();
  ASSERT_EQ(hops.size(), 2u);
  ASSERT_EQ(other.requests().size(), 1u);
  hops.push_back(other.requests()[0]);
  for (std::size_t i = 0; i < hops.size(); ++i) {
    const auto& r = hops[i];
    EXPECT_EQ(r.header("User-Agent"), "test-agent/1") << r.line;
    EXPECT_EQ(r.header("X-Custom"), "a") << r.line;
    EXPECT_EQ(std::count_if(r.headers.begin(), r.headers.end(), [](const auto& h) { return h.first == "X-Custom"; }), 2)
        << r.line;
    EXPECT_TRUE(has_header(r, "X-Empty")) << r.line;
    // Hops 0 and 1 went to first's origin. Hop 2 went to other and must carry neither credential.
    const bool first_origin = i < 2;
    EXPECT_EQ(has_header(r, "Authorization"), first_origin) << r.line;
    EXPECT_EQ(has_header(r, "Cookie"), first_origin) << r.line;
  }
  EXPECT_EQ(hops[0].header("Authorization"), "Bearer secret");
  EXPECT_EQ(hops[1].header("Cookie"), "session=1");
}

// Only http and https are spoken, at the start or after a redirect.
TEST_F(HttpClientTest, OtherSchemesAreRefused) {
  // Every request is answered with a redirect to ftp, so the second URL is refused after one hop.
  TestServer server([](const Request&) { return TestServer::reply(302, "", "Location: ftp://127.0.0.1:1/x\r\n"); });
  const auto c = client();
  for (const std::string& url : {std::string("ftp://127.0.0.1:1/x"), server.url("/to-ftp")}) {
    Seen seen;
    auto end = c.get(url, {}, seen.handler());
    ASSERT_FALSE(end) << url;
    EXPECT_TRUE(end.error().message.starts_with("request failed: ")) << end.error().message;
    EXPECT_NE(end.error().message.find("ftp"), std::string::npos) << end.error().message;
    EXPECT_TRUE(seen.heads.empty()) << url;
  }
  // Only the redirecting request reached this server; no request followed the refused redirect.
  EXPECT_EQ(server.requests().size(), 1u);
}

// The proxy is chosen for each hop's scheme: a redirect from http to https
// goes on through the https proxy. The proxies stand in as test servers: the
// https hop shows as a CONNECT request, which they refuse.
TEST_F(HttpClientTest, EachHopGoesThroughItsSchemesProxy) {
  // Both proxies answer the same way. A plain GET, which is the http hop, gets a redirect to
  // https. A CONNECT, which is the tunnel the https hop asks for, gets 403, and that ends the
  // transfer.
  const auto proxy_answer = [](const Request& r) {
    if (r.line.starts_with("CONNECT ")) return TestServer::reply(403, "");
    return TestServer::reply(302, "redirect body", "Location: https://updates.invalid/next\r\n");
  };
  TestServer http_proxy(proxy_answer);
  TestServer https_proxy(proxy_answer);
  // An http request sent through a proxy carries the absolute URL in its request line. An https
  // request opens with a CONNECT to host:443.
  const std::string first = "GET http://updates.invalid/start HTTP/1.1";
  const std::string tunnel = "CONNECT updates.invalid:443 HTTP/1.1";
  struct Case {
    std::vector<std::pair<const char*, const TestServer*>> env;
    std::vector<std::string> through_http_proxy;
    std::vector<std::string> through_https_proxy;
  } cases[] = {
      {{{"HTTP_PROXY", &http_proxy}, {"HTTPS_PROXY", &https_proxy}}, {first}, {tunnel}},
      {{{"http_proxy", &http_proxy}, {"ALL_PROXY", &https_proxy}}, {first}, {tunnel}},
      // One proxy for both schemes.
      {{{"ALL_PROXY", &http_proxy}}, {first, tunnel}, {}},
  };
  for (const auto& c : cases) {
    // Variables from the previous case must not linger, or they would change which proxy this case
    // uses.
    testing::clear_proxy_environment();
    // The value of each variable is the proxy server's URL with an empty path.
    for (const auto& [name, proxy] : c.env) ::setenv(name, proxy->url("").c_str(), 1);
    const auto before_http = http_proxy.requests().size(), before_https = https_proxy.requests().size();
    Seen seen;
    // The host is reached only through a proxy, so the request lines logged by the two servers
    // show the route each hop took.
    auto end = client(ProxyMode::FromEnvironment).get("http://updates.invalid/start", {}, seen.handler());
    // The refused tunnel ends the transfer.
    EXPECT_FALSE(end) << c.env.front().first;
    EXPECT_TRUE(seen.heads.empty()) << c.env.front().first;
    auto lines_http = request_lines(http_proxy), lines_https = request_lines(https_proxy);
    // With separate HTTP and HTTPS variables, each hop goes to its own proxy. Lower-case
    // http_proxy with ALL_PROXY shows ALL_PROXY serving https when no https variable is set.
    // ALL_PROXY alone sends both hops to one proxy.
    EXPECT_EQ(std::vector<std::string>(lines_http.begin() + static_cast<std::ptrdiff_t>(before_http), lines_http.end()),
              c.through_http_proxy)
        << c.env.front().first;
    EXPECT_EQ(
        std::vector<std::string>(lines_https.begin() + static_cast<std::ptrdiff_t>(before_https), lines_https.end()),
        c.through_https_proxy)
        << c.env.front().first;
  }
}

}  // namespace
}  // namespace velmo::updater
