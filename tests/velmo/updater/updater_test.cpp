/*
 * Tests the update checker and the installer download against a local test server that records
 * each request it gets. A check asks the endpoints in order, takes the first 2xx answer, reads it
 * as a JSON manifest and picks the entry for the checker's platform keys, giving an update, no
 * update, or an error. A download fetches the installer with progress and finish callbacks, a size
 * limit and a cancel predicate. Each test starts by resetting the proxy environment, so variables
 * one test sets cannot route another test's requests. Most tests turn on insecure transport
 * because the test server speaks only plain http.
 */
#include "velmo/updater/updater.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "tests/velmo/updater/test_server.h"

namespace velmo::updater {
namespace {

using testing::Answer;
using testing::Request;
using testing::TestServer;

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::clear_proxy_environment(); }

  // EXPECT_TRUE rather than ASSERT_TRUE, because ASSERT macros can only be used in functions that
  // return void. Insecure transport is on, so the plain http URLs of the test server are accepted.
  static UpdateChecker checker(const std::vector<std::string>& endpoints, HeaderMap headers = {},
                               std::optional<os::Platform> platform = std::nullopt) {
    UpdaterConfig config{endpoints, "key", std::nullopt, TransportFlags{.insecure_transport = true}};
    // The current version 0.1.1 is what the "/same" manifest matches and what {{current_version}}
    // expands to in ManifestOffered.
    UpdateCheckerBuilder b("Kalvoren", *support::Version::parse("0.1.1"), config);
    b.headers(std::move(headers));
    // With no platform given, the builder takes the running host's platform, as PlatformKeys
    // checks.
    if (platform) b.platform(*platform);
    auto c = std::move(b).build();
    EXPECT_TRUE(c);
    return std::move(c.value());
  }
};

TEST_F(UpdaterTest, NoUpdate) {
  // "/same" offers v0.1.1, the current version written with a leading v. Every other path answers
  // 204 with no body.
  TestServer server([](const Request& r) {
    if (r.target() == "/same") return TestServer::reply(200, R"({"version":"v0.1.1","url":"u","signature":"s"})");
    return TestServer::reply(204, "", "", false);
  });
  // A 204 and a manifest that is not newer both succeed with an empty inner optional, which means
  // no update.
  for (const char* path : {"/none", "/same"}) {
    auto result = checker({server.url(path)}).check();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(result->has_value()) << path;
  }
  // The first request shows the default request line and headers that a check sends.
  ASSERT_EQ(server.requests().size(), 2u);
  const auto r = server.requests()[0];
  EXPECT_EQ(r.line, "GET /none HTTP/1.1");
  EXPECT_EQ(r.header("User-Agent"), "velmo-plugin-updater/2.10.1");
  EXPECT_EQ(r.header("Accept"), "application/json");
}

// The keys are in order of preference. With a bundle type it is target-arch-bundle, then
// target-arch as a fallback. Without one it is only target-arch. An unrecognised bundle name is
// kept as given.
TEST(PlatformKeys, EachPlatformAsksForItsOwn) {
  struct Case {
    const char* target;
    const char* arch;
    std::optional<std::string> bundle;
    std::vector<std::string> keys;
  } cases[] = {
      {"windows", "x86_64", "nsis", {"windows-x86_64-nsis", "windows-x86_64"}},
      {"windows", "x86_64", "unknown", {"windows-x86_64-unknown", "windows-x86_64"}},
      {"linux", "x86_64", std::nullopt, {"linux-x86_64"}},
      {"linux", "aarch64", std::nullopt, {"linux-aarch64"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform_keys(c.target, c.arch, c.bundle), c.keys) << c.target << c.arch;

  // The checker takes the running platform; Windows's bundle kind comes from
  // the bundler's marker.
  UpdaterConfig config{{"https://h/"}, "key", std::nullopt, {}};
  UpdateCheckerBuilder windows_builder("K", *support::Version::parse("0.1.1"), config);
  // No bundle type is passed to the builder, yet the keys come out with the nsis suffix first.
  windows_builder.platform({"windows", "x86_64"});
  auto windows = std::move(windows_builder).build();
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->platform_keys(), (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  auto host = UpdateCheckerBuilder("K", *support::Version::parse("0.1.1"), config).build();
  ASSERT_TRUE(host);
  // The host is expected to report linux, with no bundle type, so only one key is asked for.
  EXPECT_EQ(host->platform_keys(), (std::vector<std::string>{"linux-" + std::string(os::host_platform().arch)}));
  EXPECT_FALSE(host->bundle_type);
}

TEST_F(UpdaterTest, ManifestOffered) {
  TestServer server([](const Request&) {
    // Both windows keys are present. The checker must take the nsis entry because that key comes
    // first in its list.
    return TestServer::reply(200, R"({"version":"0.2.0","notes":"n","pub_date":"2026-12-01T00:00:00Z",
      "platforms":{"windows-x86_64":{"url":"http://h/plain.exe","signature":"sig-plain"},
                   "windows-x86_64-nsis":{"url":"http://h/nsis.exe","signature":"sig-nsis"}}})");
  });
  // A header given as lowercase "accept" replaces the default Accept instead of adding a second
  // one, as the Accept check below shows.
  HeaderMap headers{{"accept", {"text/custom"}}, {"X-Extra", {"1"}}};
  // The placeholders are filled in before the request: v=0.1.1, t=windows-x86_64.
  auto result = checker({server.url("/latest.json?v={{current_version}}&t={{target}}-{{arch}}")}, headers,
                        os::Platform{"windows", "x86_64"})
                    .check();
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(result->has_value());
  const auto& info = **result;
  EXPECT_EQ(info.version, "0.2.0");
  EXPECT_EQ(info.current_version, "0.1.1");
  EXPECT_EQ(info.download_url, "http://h/nsis.exe");
  EXPECT_EQ(info.signature, "sig-nsis");
  // "notes" becomes body. raw_json keeps the whole manifest, so fields with no member of their
  // own, such as pub_date, stay readable.
  EXPECT_EQ(info.body, "n");
  EXPECT_EQ(info.raw_json["pub_date"], "2026-12-01T00:00:00Z");
  // Passive is the install mode when the config has no windows section.
  EXPECT_EQ(info.install_mode, InstallMode::Passive);
  const auto r = server.requests().at(0);
  EXPECT_EQ(r.target(), "/latest.json?v=0.1.1&t=windows-x86_64");
  EXPECT_EQ(r.header("Accept"), "text/custom");
  EXPECT_EQ(r.header("X-Extra"), "1");
}

// Here only the entry of this platform counts: a release for Windows alone
// offers nothing.
TEST_F(UpdaterTest, OnlyThisPlatformsEntryIsOffered) {
  // This is the host's only key. The handler offers it only under "/both".
  const std::string key = "linux-" + std::string(os::host_platform().arch);
  TestServer server([&](const Request& r) {
    if (r.target().starts_with("/both")) {
      return TestServer::reply(200, R"({"version":"0.2.0","platforms":{
        "windows-x86_64":{"url":"http://h/w.exe","signature":"w"},
        ")" + key + R"(":{"url":"http://h/l","signature":"l"}}})");
    }
    return TestServer::reply(200, R"({"version":"0.2.0","platforms":{
      "windows-x86_64-nsis":{"url":"http://h/n.exe","signature":"n"},
      "windows-x86_64":{"url":"http://h/w.exe","signature":"w"}}})");
  });
  // {{bundle_type}} expands to "unknown" when no bundle type is known, as the request target below
  // shows.
  auto both = checker({server.url("/both/{{target}}/{{arch}}/{{bundle_type}}")}).check();
  ASSERT_TRUE(both && both->has_value());
  EXPECT_EQ((*both)->download_url, "http://h/l");
  EXPECT_EQ((*both)->target, "linux");
  EXPECT_EQ(server.requests().at(0).target(), "/both/linux/" + std::string(os::host_platform().arch) + "/unknown");
  // A manifest whose platforms lack this host's key is an error, not "no update".
  auto windows_only = checker({server.url("/windows")}).check();
  ASSERT_FALSE(windows_only);
  EXPECT_EQ(windows_only.error().message,
            "the platform `" + key + "` was not found in the response `platforms` object");
}

TEST_F(UpdaterTest, CheckFailures) {
  TestServer server([](const Request& r) {
    const auto t = r.target();
    if (t == "/404") return TestServer::reply(404, "{}");
    if (t == "/notjson") return TestServer::reply(200, "<html>");
    if (t == "/array") return TestServer::reply(200, "[1,2]");
    if (t == "/nosig") return TestServer::reply(200, R"({"version":"0.2.0","url":"u"})");
    if (t == "/noplatform") return TestServer::reply(200, R"({"version":"0.2.0","platforms":{}})");
    if (t == "/loop") return TestServer::reply(302, "", "Location: /loop\r\n");
    // 200000 nested arrays. The check must fail rather than recurse through them.
    if (t == "/deep") return TestServer::reply(200, std::string(200000, '[') + std::string(200000, ']'));
    // A body that never ends, so only the manifest size limit can stop the read.
    if (t == "/huge") return Answer{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[", std::string(1 << 16, ' ')};
    return TestServer::reply(500, "");
  });
  struct Case {
    const char* path;
    const char* error;  // nullptr: any error
  } cases[] = {
      {"/404", "Could not fetch a valid release JSON from the remote"},
      {"/notjson", nullptr},
      {"/array", nullptr},
      {"/deep", nullptr},
      {"/nosig", "the `signature` field was not set on the updater response"},
      {"/noplatform", nullptr},
      {"/loop", "too many redirects"},
      {"/huge", "the update manifest is too large"},
  };
  // Every path must fail. Only cases that name a message also check its text.
  for (const auto& c : cases) {
    auto result = checker({server.url(c.path)}).check();
    ASSERT_FALSE(result) << c.path;
    if (c.error) {
      EXPECT_EQ(result.error().message, c.error) << c.path;
    }
  }
  // The loop was followed ten times after the first request.
  int loops = 0;
  for (auto& r : server.requests()) loops += r.target() == "/loop";
  EXPECT_EQ(loops, 1 + MAX_REDIRECTS);

  // A status outside 200-299 lets the next endpoint answer; a transport error
  // ends the check at once.
  TestServer good(
      [](const Request&) { return TestServer::reply(200, R"({"version":"0.3.0","url":"u","signature":"s"})"); });
  // The 404 does not end the check: the second endpoint answers and its manifest is used.
  auto next = checker({server.url("/404"), good.url("/")}).check();
  ASSERT_TRUE(next && next->has_value());
  EXPECT_EQ((*next)->version, "0.3.0");
  // Port 1 on loopback refuses the connection. The good server's single request then comes from
  // the previous check alone, which shows the check stopped at the transport error.
  auto dead = checker({"http://127.0.0.1:1/", good.url("/")}).check();
  EXPECT_FALSE(dead);
  EXPECT_EQ(good.requests().size(), 1u);
}

// The builder accepts an http endpoint without the insecure flag. The rule is only enforced when
// check runs, and it fails there before connecting.
TEST_F(UpdaterTest, TransportRules) {
  UpdaterConfig secure{{"http://127.0.0.1:1/latest.json"}, "key", std::nullopt, {}};
  auto c = UpdateCheckerBuilder("Kalvoren", *support::Version::parse("0.1.1"), secure).build();
  ASSERT_TRUE(c);
  auto r = c->check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The configured updater endpoint must use a secure protocol like `https`.");

  // An empty endpoint list is refused at build time, not at check time.
  auto empty = UpdateCheckerBuilder("Kalvoren", *support::Version::parse("0.1.1"), UpdaterConfig{}).build();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Updater does not have any endpoints set.");

  HttpClientOptions options;
  // A proxy that does not parse as a URL makes the client fail to build.
  options.proxy = "::not a url";
  EXPECT_FALSE(HttpClient::build(options));
}

// Without the insecure-transport flag nothing is asked over plain http: not
// the download, and not a redirect's target.
TEST_F(UpdaterTest, SecureTransportAsksNothingOverHttp) {
  TestServer server([](const Request&) { return TestServer::reply(200, "MZ"); });
  // The default transport flags refuse plain http, and the server must see no request at all.
  UpdateInfo info;
  info.download_url = server.url("/installer");
  info.no_proxy = true;
  auto bytes = download(info, {}, {});
  ASSERT_FALSE(bytes);
  EXPECT_TRUE(bytes.error().message.starts_with("the URL must use a secure protocol like `https`"))
      << bytes.error().message;
  EXPECT_TRUE(server.requests().empty());

  HttpClientOptions options;
  // Uppercase HTTP and other schemes such as ftp are refused too, so the scheme test ignores case
  // and allows only https.
  options.https_only = true;
  options.proxy_mode = ProxyMode::None;
  auto client = HttpClient::build(options);
  ASSERT_TRUE(client);
  for (const char* url : {"http://127.0.0.1:1/x", "HTTP://127.0.0.1:1/x", "ftp://127.0.0.1:1/x"}) {
    auto sent = client->get(url, {}, {});
    ASSERT_FALSE(sent) << url;
    EXPECT_TRUE(sent.error().message.starts_with("the URL must use a secure protocol")) << url;
  }
}

// Both key spellings are read: the kebab-case insecure-transport flag and the camelCase
// invalid-certs flag. installMode "quiet" maps to Quiet. A flag that is absent, such as
// accept_invalid_hostnames, stays false.
TEST_F(UpdaterTest, SettingsAndFlags) {
  auto config = parse_updater_config(nlohmann::json::parse(R"({"endpoints":["https://a/x"],"pubkey":"k",
      "windows":{"installMode":"quiet","installerArgs":["/D=x"]},
      "dangerous-insecure-transport-protocol":true,"dangerousAcceptInvalidCerts":true})"));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->endpoints, std::vector<std::string>{"https://a/x"});
  EXPECT_EQ(config->windows->install_mode, InstallMode::Quiet);
  EXPECT_EQ(config->windows->installer_args, std::vector<std::string>{"/D=x"});
  EXPECT_TRUE(config->transport.insecure_transport);
  EXPECT_TRUE(config->transport.accept_invalid_certs);
  EXPECT_FALSE(config->transport.accept_invalid_hostnames);
  // With no windows section the optional stays empty, and every transport flag is false.
  auto plain = parse_updater_config(nlohmann::json::parse(R"({"endpoints":[],"pubkey":"k"})"));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->windows);
  EXPECT_FALSE(plain->transport.insecure_transport);
  // Rejected in turn: an unknown install mode, a flag that is not a boolean, endpoints that are
  // not an array, and a top level that is not an object.
  for (const char* bad : {R"({"windows":{"installMode":"loud"}})", R"({"dangerousAcceptInvalidCerts":"yes"})",
                          R"({"endpoints":"x"})", R"([])"}) {
    EXPECT_FALSE(parse_updater_config(nlohmann::json::parse(bad))) << bad;
  }
}

TEST_F(UpdaterTest, ProxiesFromTheEnvironment) {
  // Uppercase and lowercase names are both read. With REQUEST_METHOD set, HTTP_PROXY is ignored
  // but ALL_PROXY still applies. HTTP_PROXY never serves https. https_proxy wins over all_proxy. A
  // socks5 URL is returned unchanged.
  struct Case {
    std::map<std::string, std::string> env;
    const char* scheme;
    std::optional<std::string> proxy;
  } cases[] = {
      {{{"HTTP_PROXY", "http://up:1"}}, "http", "http://up:1"},
      {{{"http_proxy", "http://low:1"}}, "http", "http://low:1"},
      {{{"HTTP_PROXY", "http://up:1"}, {"REQUEST_METHOD", "GET"}}, "http", std::nullopt},
      {{{"HTTP_PROXY", "http://up:1"}, {"REQUEST_METHOD", "GET"}, {"ALL_PROXY", "http://all:1"}},
       "http",
       "http://all:1"},
      {{{"HTTP_PROXY", "http://up:1"}}, "https", std::nullopt},
      {{{"https_proxy", "http://s:1"}, {"all_proxy", "http://all:1"}}, "https", "http://s:1"},
      {{{"all_proxy", "socks5://all:1"}}, "https", "socks5://all:1"},
      {{}, "http", std::nullopt},
  };
  for (const auto& c : cases) {
    // Stands in for getenv and returns nullptr for unset names, so no case touches the real
    // environment.
    auto getenv = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(proxy_from_environment(c.scheme, getenv), c.proxy) << c.scheme << " " << c.env.size();
  }
  // Only lowercase no_proxy is set here, and its list comes back unchanged.
  auto getenv = [](const char* name) -> const char* { return std::string(name) == "no_proxy" ? "a,b" : nullptr; };
  EXPECT_EQ(no_proxy_from_environment(getenv), "a,b");
}

TEST_F(UpdaterTest, RequestsGoThroughTheProxy) {
  // The server stands in for a proxy: the request line names the whole URL.
  TestServer proxy([](const Request&) { return TestServer::reply(204, "", "", false); });
  ::setenv("HTTP_PROXY", proxy.url("").c_str(), 1);
  // A .invalid host never resolves, so this check can succeed only through the proxy, which
  // answers 204 (no update).
  auto result = checker({"http://updates.invalid/latest.json"}).check();
  ASSERT_TRUE(result) << result.error().message;
  ::setenv("NO_PROXY", "updates.invalid", 1);
  // NO_PROXY names the host, so the request goes direct and fails to resolve.
  EXPECT_FALSE(checker({"http://updates.invalid/latest.json"}).check());
  ::unsetenv("NO_PROXY");
  ::setenv("REQUEST_METHOD", "GET", 1);
  // With REQUEST_METHOD set, HTTP_PROXY is ignored, so this request also goes direct and fails.
  // The proxy therefore saw only the first request.
  EXPECT_FALSE(checker({"http://updates.invalid/latest.json"}).check());
  ASSERT_EQ(proxy.requests().size(), 1u);
  // The request line carries the absolute URL, as a proxy expects.
  EXPECT_EQ(proxy.requests()[0].line, "GET http://updates.invalid/latest.json HTTP/1.1");
}

// The test server speaks plain http.
UpdateInfo download_info(const std::string& url) {
  // no_proxy makes the download bypass any proxy variables in the environment.
  UpdateInfo info;
  info.download_url = url;
  info.no_proxy = true;
  info.transport.insecure_transport = true;
  return info;
}

TEST_F(UpdaterTest, Download) {
  const std::string payload(300000, 'p');
  TestServer server([&](const Request& r) {
    const auto t = r.target();
    if (t == "/ok") return TestServer::reply(200, payload);
    // No Content-Length, so the progress callback gets nullopt as the length. The body ends when
    // the connection closes.
    if (t == "/nolength") return TestServer::reply(200, payload, "", false);
    if (t == "/badlength") return TestServer::reply(200, payload, "Content-Length: x\r\n", false);
    if (t == "/redirect") return TestServer::reply(301, "", "Location: /ok\r\n");
    if (t == "/odd") return TestServer::reply(599, "");
    // The announced length alone exceeds the download limit, so the download is refused without
    // any body.
    if (t == "/toolarge") return TestServer::reply(200, "", "Content-Length: 99999999999\r\n", false);
    return TestServer::reply(404, "missing");
  });
  for (const char* path : {"/ok", "/nolength", "/redirect"}) {
    std::size_t chunks = 0, total = 0;
    std::optional<std::uint64_t> length;
    bool finished = false;
    // Each progress call gives the bytes in that chunk and the announced length. After the
    // redirect it is the final response's length.
    auto bytes = download(
        download_info(server.url(path)),
        [&](std::size_t n, std::optional<std::uint64_t> l) {
          ++chunks;
          total += n;
          length = l;
        },
        [&] { finished = true; });
    ASSERT_TRUE(bytes) << path << bytes.error().message;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), payload) << path;
    EXPECT_EQ(total, payload.size());
    EXPECT_GE(chunks, 1u);
    EXPECT_TRUE(finished);
    EXPECT_EQ(length, std::string(path) == "/ok" || std::string(path) == "/redirect"
                          ? std::optional<std::uint64_t>(payload.size())
                          : std::nullopt)
        << path;
  }
  // A download sends octet-stream as its Accept by default, unlike a check's application/json.
  EXPECT_EQ(server.requests()[0].header("Accept"), "application/octet-stream");
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "velmo-plugin-updater/2.10.1");

  struct Case {
    const char* path;
    const char* error;
  } failures[] = {
      {"/missing", "Download request failed with status: 404 Not Found"},
      {"/odd", "Download request failed with status: 599 <unknown status code>"},
      {"/toolarge", "the installer is too large"},
      // A length that is not a number leaves the body's end unknown on a
      // kept-alive connection: the transfer layer refuses the response.
      {"/badlength", "request failed: Invalid Content-Length: value"},
  };
  for (const auto& c : failures) {
    bool finished = false;
    // The finish callback must fire only on success.
    auto bytes = download(download_info(server.url(c.path)), {}, [&] { finished = true; });
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message, c.error);
    EXPECT_FALSE(finished);
  }

  UpdateInfo configured = download_info(server.url("/ok"));
  // Headers in the update info override the default Accept.
  configured.headers = {{"Accept", {"application/x-custom"}}};
  ASSERT_TRUE(download(configured, {}, {}));
  EXPECT_EQ(server.requests().back().header("Accept"), "application/x-custom");
  // A URL with no host fails.
  EXPECT_FALSE(download(download_info("http:///nohost"), {}, {}));
}

TEST_F(UpdaterTest, EndlessDownloadEndsAtTheSizeLimit) {
  TestServer server([](const Request&) {
    return Answer{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", std::string(1 << 16, 'x')};
  });
  // The fifth argument is the size limit: 4u << 20 = 4194304 bytes. The repeated 64 KiB body
  // crosses it after 64 pieces.
  auto bytes = download(download_info(server.url("/endless")), {}, {}, {}, 4u << 20);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, "the installer is too large");
}

TEST_F(UpdaterTest, EndlessDownloadIsCutOffWhenCancelled) {
  TestServer server([](const Request&) {
    return Answer{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", std::string(1 << 16, 'x')};
  });
  std::size_t received = 0;
  // The fourth argument is a cancel predicate. It turns true once more than 8u << 20 = 8388608
  // bytes have arrived.
  auto bytes = download(
      download_info(server.url("/endless")), [&](std::size_t n, auto) { received += n; }, {},
      [&] { return received > (8u << 20); });
  EXPECT_FALSE(bytes);
  // received ends above 8 MiB because the predicate is consulted only after a chunk has been
  // counted.
  EXPECT_GT(received, 8u << 20);
}

// An announced length is no reason to hold memory: a server that announces
// 1 GiB and sends three bytes costs three bytes. Run in a child under an
// address-space limit well below the announced size.
TEST_F(UpdaterTest, AnnouncedLengthReservesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory needs the address space";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
#endif
#endif
  TestServer server([](const Request&) {
    // Announces 1073741824 bytes (1 GiB), sends three, then closes the connection.
    return Answer{"HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\nConnection: close\r\n\r\nabc", ""};
  });
  const auto url = server.url("/huge");
  // curl is loaded before the limit, as it is in a running program.
  ASSERT_TRUE(HttpClient::build(HttpClientOptions{}));
  // Fork, so that the address-space limit binds only the child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The first field of statm is the total size in pages. For example, 50000 pages of 4096 bytes
    // is 204800000 bytes, which gives a limit of 473235456, far below 1 GiB.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const auto used = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{used + (256u << 20), used + (256u << 20)};
    // Exit code 3 marks a limit that could not be set. _exit skips the test framework's exit
    // handlers in the child.
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    auto bytes = download(download_info(url), {}, {});
    // A failed transfer (the body ended early) is the right end.
    ::_exit(bytes ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal, such as an abort on a failed allocation, fails here rather than
  // passing.
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velmo::updater
