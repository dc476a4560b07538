/*
 * Drives the update check end to end against a loopback HTTP server. The test signs INSTALLER with
 * a fresh minisign-format key, serves a manifest and the installer, and runs check_for_updates on
 * a worker thread while the test thread drains the world's loop. The hand-over's launch and exit
 * hooks record into events_ instead of acting, and launch also captures each window's visibility
 * at that moment. build must run before run_task, since it creates the world, the shell and the
 * two shown windows that the task hides. Each test then checks the events, the files under temp_
 * and the requests the server saw.
 */
#include "src/update/update_task.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "src/lib/run.h"
#include "tests/src/shell_fixture.h"
#include "tests/velmo/updater/test_server.h"
#include "velmo/os/platform.h"
#include "velmo/support/base64.h"

namespace kalvoren {
namespace {

namespace fs = std::filesystem;
using velmo::support::base64_encode;
using velmo::updater::testing::Request;
using velmo::updater::testing::TestServer;

// Views n raw bytes as a std::string so binary keys and signatures can be joined with text.
std::string text_of(const unsigned char* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A minisign key of the test's own and its prehashed signatures.
struct TestKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // Minisign key ids are eight bytes; this one is written into the public key and into every
  // signature.
  const std::string id = "8bytesID";
  TestKey() {
    // sodium_init must succeed before the keypair is drawn; each TestKey gets a new random pair,
    // so two instances never accept each other's signatures.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  std::string public_key() const {
    // Key file text wrapped in base64: its second line is base64 of the "Ed" algorithm tag, the id
    // and the 32-byte public key, the layout minisign uses.
    return base64_encode("untrusted comment: test key\n" + base64_encode("Ed" + id + text_of(pk, sizeof pk)) + "\n");
  }
  std::string sign(const std::string& data) const {
    // The data is prehashed to 64 bytes with BLAKE2b (crypto_generichash at its maximum size) and
    // only that hash is signed, which the "ED" tag below announces.
    unsigned char hash[crypto_generichash_BYTES_MAX], sig[crypto_sign_BYTES], global[crypto_sign_BYTES];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
    const std::string trusted = "file:installer.exe";
    // The global signature covers the file signature followed by the trusted comment text, so
    // changing either one breaks verification.
    const std::string signed_part = text_of(sig, sizeof sig) + trusted;
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_part.data()),
                         signed_part.size(), sk);
    // The layout of a minisign signature file, base64-encoded as a whole like the public key.
    return base64_encode("untrusted comment: sig\n" + base64_encode("ED" + id + text_of(sig, sizeof sig)) +
                         "\ntrusted comment: " + trusted + "\n" + base64_encode(text_of(global, sizeof global)) + "\n");
  }
};

// The update task of a shell whose service is a loopback server, run on a
// thread of its own while the test's thread serves as the loop.
class UpdateTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy variables are cleared so requests reach the loopback server directly.
    for (const char* v : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
    char path[] = "/tmp/update_task_test_XXXXXX";
    // mkdtemp rewrites the XXXXXX of path in place and returns it; temp_ becomes the hand-over's
    // directory for downloads.
    temp_ = mkdtemp(path);
  }
  void TearDown() override {
    // app_ is empty when a case already disposed and reset it, or when build failed before
    // emplacing it.
    if (app_) app_->dispose();
    if (world_) world_->discard_pending();
    fs::remove_all(temp_);
  }

  void build(const std::string& app_url) {
    app_url_ = app_url;
    pubkey_ = key_.public_key();
    auto settings = context::build_settings();
    settings.app_url = app_url_;
    settings.updater_public_key = pubkey_;
    settings.updater_insecure_transport = true;
    world_ = velmo::testing::TestingWorld::create();
    auto built = build_shell(testing::test_environment(world_, diagnostics_, settings));
    ASSERT_TRUE(std::holds_alternative<velmo::ShellApp>(built)) << diagnostics_.str();
    app_.emplace(std::get<velmo::ShellApp>(built));
    // From here on the test's thread counts as the loop thread, so the windows below are built and
    // shown on it.
    world_->become_loop_thread();
    // Both windows start visible, so the tests can see the task hide them before launch and, on
    // failure, show them again.
    for (const char* label : {"splash", "main"}) {
      auto w = app_->build_window(velmo::new_window_spec(*app_, label, velmo::WindowUrl::app_path("login")));
      ASSERT_TRUE(w.ok());
      w->send_window_message(velmo::WindowMessage::Show);
      ASSERT_TRUE(world_->window(label)->visible);
    }
  }

  // Runs the task to its end; the hand-over records instead of launching.
  // launched: what the system's launch reports.
  void run_task(const velmo::Result<void>& launched = velmo::ok()) {
    // Every side effect of the hand-over is a hook here: the environment reads as empty, and
    // launch and exit only record.
    velmo::updater::HandOver hand_over;
    hand_over.temp_dir = temp_;
    hand_over.getenv = [](const char*) { return std::optional<std::string>(); };
    hand_over.launch = [this, launched](const velmo::updater::Launch& l) {
      events_.push_back("launch");
      launch_ = l;
      // The loop is idle while the task waits here: reading is safe.
      for (const char* label : {"splash", "main"}) visible_at_launch_.push_back(world_->window(label)->visible);
      // A failing result is what the second test passes to check that the windows return and exit
      // is never called.
      return launched;
    };
    hand_over.exit = [this](int code) { events_.push_back("exit " + std::to_string(code)); };
    std::atomic<bool> done{false};
    // Capturing by reference holds up because the thread is joined before hand_over and done go
    // out of scope.
    std::thread task([&] {
      check_for_updates(*app_, hand_over);
      done = true;
    });
    // The test thread plays the loop: every millisecond it runs whatever the task has queued on
    // the world, such as hiding the windows, until the task finishes.
    while (!done) {
      world_->drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    task.join();
  }

  std::vector<std::string> temp_entries() const {
    std::vector<std::string> out;
    // The listing is recursive, so a file inside a directory appears as dir/file after the
    // directory itself.
    for (auto& e : fs::recursive_directory_iterator(temp_)) out.push_back(fs::relative(e.path(), temp_).string());
    // Sorted so that the indices the tests use do not depend on the file system's order.
    std::sort(out.begin(), out.end());
    return out;
  }

  TestKey key_;
  fs::path temp_;
  std::string app_url_, pubkey_;
  std::shared_ptr<velmo::testing::TestingWorld> world_;
  std::ostringstream diagnostics_;
  std::optional<velmo::ShellApp> app_;
  std::vector<std::string> events_;
  std::optional<velmo::updater::Launch> launch_;
  std::vector<bool> visible_at_launch_;
};

// A shell-script header padded with 5000 '#' bytes; it is both what the server sends and what each
// signature covers.
const std::string INSTALLER = std::string("#!/bin/sh\n") + std::string(5000, '#');

// The service's manifest offers INSTALLER for this platform.
std::function<velmo::updater::testing::Answer(const Request&)> service(const std::string& signature,
                                                                       std::string& download_url) {
  // The platforms key the task looks up: "linux-" followed by the host's arch string.
  const std::string key = "linux-" + std::string(velmo::os::host_platform().arch);
  // download_url is captured by reference because it can only be set once the server exists to
  // name its URL; the service reads it on each request.
  return [&download_url, signature, key](const Request& r) {
    if (r.target() == "/desktop/latest.json") {
      return TestServer::reply(200, R"({"version":"v0.2.0","platforms":{")" + key + R"(":{"url":")" + download_url +
                                        R"(","signature":")" + signature + R"("}}})");
    }
    if (r.target() == "/desktop/installer") return TestServer::reply(200, INSTALLER);
    return TestServer::reply(404, "");
  };
}

TEST_F(UpdateTaskTest, InstallsAVerifiedUpdateAfterHidingTheWindows) {
  std::string download_url;
  TestServer server(service(key_.sign(INSTALLER), download_url));
  // Set after the server exists; the manifest built by service reads the new value when it is
  // requested.
  download_url = server.url("/desktop/installer");
  build(server.url(""));
  run_task();

  // Launch comes first, then exit with code 0, and no other hook is called.
  EXPECT_EQ(events_, (std::vector<std::string>{"launch", "exit 0"}));
  // Both windows were already hidden when the installer was launched.
  EXPECT_EQ(visible_at_launch_, (std::vector<bool>{false, false}));
  const auto entries = temp_entries();
  // Two entries: an updater-prefixed directory and the installer inside it. Sorting puts the
  // directory first, so entries[1] is the file.
  ASSERT_EQ(entries.size(), 2u);
  const fs::path exe = temp_ / entries[1];
  // The manifest's "v0.2.0" appears in the file name without its leading v.
  EXPECT_EQ(exe.filename(), "Kalvoren-0.2.0-installer");
  EXPECT_TRUE(entries[0].starts_with("Kalvoren-0.2.0-updater-")) << entries[0];
  EXPECT_EQ(launch_->program, exe.string());
  ASSERT_GE(launch_->arguments.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(launch_->arguments.begin(), launch_->arguments.begin() + 4),
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}));
  std::ifstream in(exe, std::ios::binary);
  // The file on disk is byte for byte what the server sent.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), INSTALLER);

  const auto requests = server.requests();
  // One request for the manifest and one for the installer, each with its own Accept header.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[1].header("Accept"), "application/octet-stream");
  EXPECT_EQ(requests[1].header("User-Agent"), "velmo-plugin-updater/2.10.1");
}

// The installer could not be started: the windows come back and the program
// goes on.
TEST_F(UpdateTaskTest, AFailedLaunchShowsTheWindowsAgain) {
  std::string download_url;
  TestServer server(service(key_.sign(INSTALLER), download_url));
  download_url = server.url("/desktop/installer");
  build(server.url(""));
  run_task(velmo::Error{"cannot start the installer"});
  // The loop is drained once more after the task returns, so work queued at its very end, such as
  // showing the windows, runs before the checks.
  world_->drain();

  // No exit follows a failed launch.
  EXPECT_EQ(events_, (std::vector<std::string>{"launch"}));
  EXPECT_EQ(visible_at_launch_, (std::vector<bool>{false, false}));
  for (const char* label : {"splash", "main"}) EXPECT_TRUE(world_->window(label)->visible) << label;
}

TEST_F(UpdateTaskTest, NothingHappensWithoutAVerifiedInstaller) {
  struct Case {
    const char* what;
    std::string served;  // the installer the server sends
    bool other_key;      // signed by a key the shell does not trust
  } cases[] = {
      {"one bit flipped", std::string(INSTALLER).replace(100, 1, "\x91"), false},
      {"another key", INSTALLER, true},
  };
  for (const auto& c : cases) {
    TestKey other;
    std::string download_url;
    // The signature always covers the unchanged INSTALLER: in the first case the served bytes
    // differ from it, and in the second the key is not the one the shell was built with.
    const std::string signature = (c.other_key ? other : key_).sign(INSTALLER);
    TestServer server([&](const Request& r) {
      if (r.target() == "/desktop/latest.json") {
        // This manifest has no platforms map: version, url and signature sit at the top level, and
        // the version has no leading v.
        return TestServer::reply(
            200, R"({"version":"0.2.0","url":")" + download_url + R"(","signature":")" + signature + R"("})");
      }
      // Every other path, the installer's included, gets this case's bytes.
      return TestServer::reply(200, c.served);
    });
    download_url = server.url("/desktop/i.exe");
    build(server.url(""));
    run_task();
    // events_ is not cleared between cases, so it must stay empty through all of them.
    EXPECT_TRUE(events_.empty()) << c.what;
    // A refused download leaves nothing behind in temp_.
    EXPECT_TRUE(temp_entries().empty()) << c.what;
    EXPECT_TRUE(world_->window("main")->visible) << c.what;
    // Both requests were made, so the refusal comes after the installer was fetched.
    EXPECT_EQ(server.requests().size(), 2u) << c.what;
    // Disposed and reset here so the next case's build starts from an empty app_ and TearDown does
    // not dispose it a second time.
    app_->dispose();
    app_.reset();
  }
}

}  // namespace
}  // namespace kalvoren
