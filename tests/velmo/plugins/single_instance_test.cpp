// The plugin over real sockets in a runtime folder of the test's own; the
// applications run on the in-memory backend, whose loop the test drains.
#include "velmo/plugins/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "velmo/backend/testing/testing_backend.h"
#include "velmo/core/environment.h"
#include "velmo/plugins/single_instance_message.h"

namespace velmo::plugins {
namespace {

using ::testing::ElementsAre;
using Role = SingleInstancePlugin::Role;
using Clock = std::chrono::steady_clock;

// Names the application to the plugin; the lock and socket files in the runtime folder are named
// after it, as lock_path and socket_path show.
constexpr const char* IDENTIFIER = "io.example.single";

// One call of the receiver callback, with whether it ran on the thread the application treats as
// its loop thread.
struct Heard {
  std::vector<std::string> args;
  std::string cwd;
  bool on_loop_thread = false;
};

// One process's application: its world, the plugin and what it heard.
struct Instance {
  std::shared_ptr<testing::TestingWorld> world = testing::TestingWorld::create();
  // Shared so the callback, which copies this pointer, fills the same list the test reads without
  // needing the Instance itself.
  std::shared_ptr<std::vector<Heard>> heard = std::make_shared<std::vector<Heard>>();
  // Non-owning: the builder takes the unique_ptr, and this pointer is kept only to query the
  // plugin.
  SingleInstancePlugin* plugin = nullptr;
  std::optional<ShellApp> app;

  // ASSERT_TRUE leaves build early on failure with app still empty; the destructor then only drops
  // the world's pending work.
  void build(std::vector<std::string> args) {
    Builder builder(world->make_backend(), world->services());
    builder.arguments(std::move(args));
    auto plugin_owned = std::make_unique<SingleInstancePlugin>(
        [heard = heard](const ShellApp& owner, const auto& argv, const auto& cwd) {
          heard->push_back({argv, cwd, owner.on_loop_thread()});
        });
    plugin = plugin_owned.get();
    EXPECT_TRUE(builder.plugin(std::move(plugin_owned)).ok());
    ShellContext context;
    context.config.identifier = IDENTIFIER;
    auto built = std::move(builder).build(std::move(context));
    ASSERT_TRUE(built.ok()) << built.error().message;
    app.emplace(std::move(built.value()));
  }
  // The app is disposed first, then whatever is still queued in the world is dropped rather than
  // run.
  ~Instance() {
    if (app) app->dispose();
    world->discard_pending();
  }
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place through data() and creates a folder only the user can
  // enter; env_ then points XDG_RUNTIME_DIR at it for the whole test.
  void SetUp() override {
    dir_ = temp_dir() + "/single-instance-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
    env_.emplace(dir_);
  }
  // env_ is a member, so the variable is restored only when the fixture is destroyed, after this
  // removal.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string lock_path() const { return dir_ + "/" + IDENTIFIER + "-sim"; }
  std::string socket_path() const { return dir_ + "/" + IDENTIFIER + "-siw"; }

  // A second start, built on a thread of its own while the first instance's
  // loop (this thread) runs what its receiver posts.
  void start_second(Instance& second, Instance& first, std::vector<std::string> args) {
    // args is captured by reference and moved into build on the other thread; done.get() rethrows
    // anything that thread threw.
    auto done = std::async(std::launch::async, [&] { second.build(std::move(args)); });
    while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) first.world->drain();
    done.get();
  }

  // Sets the variable for its lifetime and puts the previous value back afterwards; a previous
  // empty value comes back as unset, since old cannot tell empty from absent.
  struct RuntimeDir {
    explicit RuntimeDir(const std::string& d) : old(getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "") {
      setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
    }
    ~RuntimeDir() {
      if (old.empty())
        unsetenv("XDG_RUNTIME_DIR");
      else
        setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
    }
    std::string old;
  };

  std::string dir_;
  std::optional<RuntimeDir> env_;
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsArgumentsOverAndEndsStartUpWithZero) {
  Instance first;
  first.build({"Kalvoren"});
  // From here this thread counts as the first instance's loop thread, so callbacks run by drain()
  // report on_loop_thread.
  first.world->become_loop_thread();
  ASSERT_EQ(first.plugin->role(), Role::First);

  Instance second;
  start_second(second, first, {"/usr/bin/Kalvoren", "kalvoren://invite/abc?ref=mail#top"});
  EXPECT_EQ(second.plugin->role(), Role::HandedOver);
  // Handing over ends start-up with exit code 0 before any window is created.
  EXPECT_EQ(second.app->startup_exit_code(), 0);
  EXPECT_TRUE(second.world->created_labels().empty());
  EXPECT_EQ(run_event_loop(*second.app), 0);  // never runs its loop

  ASSERT_EQ(first.heard->size(), 1u);
  EXPECT_THAT(first.heard->at(0).args, ElementsAre("/usr/bin/Kalvoren", "kalvoren://invite/abc?ref=mail#top"));
  // Both instances live in this process, so the folder sent is this process's current folder.
  EXPECT_EQ(first.heard->at(0).cwd, std::filesystem::current_path().string());
  EXPECT_TRUE(first.heard->at(0).on_loop_thread);
}

// Each second Instance is destroyed at the end of its iteration, before the next start; the twenty
// arrive in order, so the last heard is "19".
TEST_F(SingleInstanceTest, EveryStartInARowReachesTheSameFirstInstance) {
  Instance first;
  first.build({"Kalvoren"});
  first.world->become_loop_thread();
  for (int i = 0; i < 20; ++i) {
    Instance second;
    start_second(second, first, {"K", std::to_string(i)});
    ASSERT_EQ(second.app->startup_exit_code(), 0) << i;
  }
  ASSERT_EQ(first.heard->size(), 20u);
  EXPECT_THAT(first.heard->back().args, ElementsAre("K", "19"));
}

// Sends raw bytes as a peer would; returns the answer, or none when the
// connection ended without one.
std::optional<std::uint32_t> send_raw(const std::string& path, const std::string& bytes) {
  auto connected = os::LocalConnection::connect(path);
  if (!std::holds_alternative<os::LocalConnection>(connected)) return std::nullopt;
  auto& conn = std::get<os::LocalConnection>(connected);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  if (!conn.write_all(bytes, deadline)) return std::nullopt;
  auto answer = conn.read_exact(FRAME_ANSWER_BYTES, deadline);
  if (!answer) return std::nullopt;
  return decode_answer(*answer);
}

// Short frames get no answer because their client closes after writing; an oversized length is
// answered 0 and another id 1, and neither reaches the callback. The single entry heard at the end
// belongs to the good frame sent last.
TEST_F(SingleInstanceTest, MalformedFramesAreDroppedAndTheReceiverGoesOn) {
  Instance first;
  first.build({"Kalvoren"});
  first.world->become_loop_thread();
  const std::string good = encode_frame(SECOND_INSTANCE_COPYDATA_ID, "/w|K|kalvoren://x");
  // A header with the message id and length MAX_MESSAGE_BYTES + 1, built from the first four bytes
  // of two empty frames.
  std::string oversized_header = encode_frame(SECOND_INSTANCE_COPYDATA_ID, "").substr(0, 4);
  oversized_header += encode_frame(MAX_MESSAGE_BYTES + 1, "").substr(0, 4);
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::uint32_t> answer;
  } cases[] = {
      // The short ones end their connection after their bytes.
      {"half a header", good.substr(0, 3), std::nullopt},
      {"body shorter than its length", good.substr(0, good.size() - 4), std::nullopt},
      {"oversized: answered, not read", oversized_header + "abc", 0u},
      {"another id: answered, nothing done", encode_frame(7, "/w|K|kalvoren://y"), 1u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = std::async(std::launch::async, [&] {
      auto connected = os::LocalConnection::connect(socket_path());
      EXPECT_TRUE(std::holds_alternative<os::LocalConnection>(connected));
      auto& conn = std::get<os::LocalConnection>(connected);
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      EXPECT_TRUE(conn.write_all(c.bytes, deadline));
      std::optional<std::uint32_t> out;
      // Only cases that expect an answer wait for one; the others return at once, and the
      // connection closes with conn, so the receiver sees its peer end mid-frame.
      if (c.answer) {
        auto bytes = conn.read_exact(FRAME_ANSWER_BYTES, deadline);
        if (bytes) out = decode_answer(*bytes);
      }
      return out;
    });
    while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) first.world->drain();
    EXPECT_EQ(answer.get(), c.answer);
  }
  // Wait until the receiver let the short frames go (their peers have gone),
  // then a well-formed frame is still heard.
  auto last = std::async(std::launch::async, [&] { return send_raw(socket_path(), good); });
  while (last.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) first.world->drain();
  EXPECT_EQ(last.get(), 1u);
  ASSERT_EQ(first.heard->size(), 1u);
  EXPECT_THAT(first.heard->at(0).args, ElementsAre("K", "kalvoren://x"));
}

// The test holds the lock itself and never listens, so the start finds the lock taken but no
// receiver. It waits at least FIRST_INSTANCE_START_WAIT, then goes on unprotected with start-up
// not ended, so there is no exit code.
TEST_F(SingleInstanceTest, ALockHeldWithoutAReceiverIsWaitedForThenTheStartRunsUnprotected) {
  auto held = os::FileLock::try_lock(lock_path());
  ASSERT_TRUE(held.ok() && held.value().has_value());
  const auto started = Clock::now();
  Instance second;
  second.build({"K", "kalvoren://x"});
  EXPECT_EQ(second.plugin->role(), Role::Unprotected);
  EXPECT_EQ(second.app->startup_exit_code(), std::nullopt);
  EXPECT_GE(Clock::now() - started, FIRST_INSTANCE_START_WAIT);
}

// The test plays the first instance by hand: it holds the lock, listens after a delay, reads the
// header and then exactly the body its length gives, and answers; that answer lets building finish
// as HandedOver.
TEST_F(SingleInstanceTest, AFirstInstanceStillStartingIsWaitedFor) {
  // The lock is taken; the receiver comes a moment later.
  auto held = os::FileLock::try_lock(lock_path());
  ASSERT_TRUE(held.ok() && held.value().has_value());
  Instance second;
  auto building = std::async(std::launch::async, [&] { second.build({"K", "kalvoren://x"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto listener = os::LocalListener::listen(socket_path());
  ASSERT_TRUE(listener.ok());
  auto conn = listener.value().accept();
  ASSERT_TRUE(conn.has_value());
  auto head = conn->read_exact(FRAME_HEADER_BYTES, Clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(head.has_value());
  // The length from the decoded header says how many body bytes to read.
  auto body = conn->read_exact(decode_frame_header(*head)->length, Clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(body.has_value());
  EXPECT_THAT(decode_second_instance_message(*body).args, ElementsAre("K", "kalvoren://x"));
  ASSERT_TRUE(conn->write_all(encode_answer(FRAME_ANSWER), Clock::now() + std::chrono::seconds(5)));
  building.get();
  EXPECT_EQ(second.plugin->role(), Role::HandedOver);
  EXPECT_EQ(second.app->startup_exit_code(), 0);
}

// Leftovers of a crash: a lock file nobody holds and a socket file with no listener, which refuses
// connections. The next start still becomes First, and a later start reaches it.
TEST_F(SingleInstanceTest, WhatACrashedFirstInstanceLeftBehindDoesNotStopTheNext) {
  {
    // The lock file stays; its lock went with its holder.
    auto lock = os::FileLock::try_lock(lock_path());
    ASSERT_TRUE(lock.ok());
  }
  // A socket file that nobody listens on any more.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr is zeroed and at most sizeof(sun_path) - 1 bytes are copied, so the path stays
  // terminated.
  std::strncpy(addr.sun_path, socket_path().c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);  // bound, never listening
  ::close(fd);

  Instance first;
  first.build({"Kalvoren"});
  first.world->become_loop_thread();
  EXPECT_EQ(first.plugin->role(), Role::First);
  Instance second;
  start_second(second, first, {"K"});
  EXPECT_EQ(second.app->startup_exit_code(), 0);
  EXPECT_EQ(first.heard->size(), 1u);
}

TEST_F(SingleInstanceTest, ExitLetsTheLockAndTheSocketGo) {
  Instance first;
  first.build({"Kalvoren"});
  ASSERT_TRUE(std::filesystem::exists(socket_path()));
  // Delivering Exit by hand, without running the loop, is enough: the socket file is removed and
  // try_lock then gets the lock, a value rather than an empty optional.
  first.plugin->on_run_event(*first.app, RunEvent::Exit);
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
  auto lock = os::FileLock::try_lock(lock_path());
  ASSERT_TRUE(lock.ok());
  EXPECT_TRUE(lock.value().has_value());
}

// Without XDG_RUNTIME_DIR, or with the folder open to group or others, the plugin runs Alone and
// creates no socket. Each case restores mode 0700 and the variable, so the next case starts
// private.
TEST_F(SingleInstanceTest, WithoutAPrivateRuntimeFolderEveryStartRunsAlone) {
  const struct {
    const char* name;
    std::optional<mode_t> mode;  // none: XDG_RUNTIME_DIR unset
  } cases[] = {{"unset", std::nullopt}, {"open to others", 0755}, {"open to the group", 0750}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mode) {
      ::chmod(dir_.c_str(), *c.mode);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    Instance one;
    one.build({"K"});
    EXPECT_EQ(one.plugin->role(), Role::Alone);
    EXPECT_FALSE(std::filesystem::exists(socket_path()));
    ::chmod(dir_.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserIsRefused) {
  // Skipped unless root, since only root can switch the child to another user id.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Instance first;
  first.build({"Kalvoren"});
  first.world->become_loop_thread();
  // Let the other user reach the socket at all; the credentials check is what
  // must refuse it.
  ::chmod(dir_.c_str(), 0755);
  ::chmod(socket_path().c_str(), 0777);
  const std::string frame = encode_frame(SECOND_INSTANCE_COPYDATA_ID, "/w|K|kalvoren://evil");
  // Child exit codes: 2 the user switch failed, 3 connect failed, 4 an answer came, 0 the
  // connection closed without one. _exit skips the test framework's cleanup in the child.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path().c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(3);
    // The first instance may already have closed the connection: no SIGPIPE.
    (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    char answer[4];
    // Closed unanswered (a reset, as its frame was never read).
    ::_exit(::read(fd, answer, sizeof answer) > 0 ? 4 : 0);
  }
  int status = 0;
  // Polled with WNOHANG so the first instance keeps draining and its receiver can handle, and
  // refuse, the child's connection.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    first.world->drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // One more drain so anything still queued has run before checking that nothing was heard.
  first.world->drain();
  EXPECT_TRUE(first.heard->empty());
  // Exactly one connection, the child's, was dropped on the credentials check.
  EXPECT_EQ(first.plugin->refused_peers(), 1u);
  ::chmod(dir_.c_str(), 0700);

  // It still hears its own user.
  Instance second;
  start_second(second, first, {"K"});
  EXPECT_EQ(first.heard->size(), 1u);
}

}  // namespace
}  // namespace velmo::plugins
