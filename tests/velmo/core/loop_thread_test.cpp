// The loop-thread rule holds in every build: an entry reached from another
// thread ends the process with a line that names it.
#include "velmo/core/loop_thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "velmo/backend/testing/testing_backend.h"
#include "velmo/core/app.h"
#include "velmo/core/ipc.h"

namespace velmo {
namespace {

using testing::TestingWorld;

// A context with an identifier, a frontend location and an empty asset store, enough for the build
// in SetUp to succeed.
ShellContext test_context() {
  ShellContext c;
  c.config.identifier = "io.example.test";
  c.config.build.frontend_location = web::Url::parse("https://app.example/");
  c.assets = std::make_unique<AssetStore>();
  return c;
}

WindowSpec spec(const std::string& label) {
  WindowSpec s;
  s.label = label;
  s.url = WindowUrl::app_path("start");
  return s;
}

class LoopThreadRule : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh run of the program for each death: this test starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    world_ = TestingWorld::create();
    Builder builder(world_->make_backend(), world_->services());
    auto built = std::move(builder).build(test_context());
    ASSERT_TRUE(built.ok());
    app_.emplace(std::move(built.value()));
    // The test thread becomes the loop thread before window "w" is built, so the setup itself
    // keeps the rule.
    world_->become_loop_thread();
    ASSERT_TRUE(app_->build_window(spec("w")).ok());
  }
  void TearDown() override {
    // app_ stays empty when the build assertion fails, so disposing is guarded.
    if (app_) app_->dispose();
    world_->discard_pending();
  }
  // The event sink of window "w" in the testing world, called directly as the backend would call
  // it.
  NativeWindowEvents& events() { return world_->window("w")->events; }

  std::shared_ptr<TestingWorld> world_;
  std::optional<ShellApp> app_;
};

// Starts a thread for the call and waits for it, so the entry runs off the loop thread while the
// test stays in order.
void on_another_thread(const std::function<void()>& call) {
  std::thread(call).join();
}

// Each entry gets its own death test, which expects the process to end with a line naming that
// entry.
TEST_F(LoopThreadRule, AnEntryReachedFromAnotherThreadEndsTheProcessNamingIt) {
  const struct {
    const char* function;
    std::function<void()> call;
  } cases[] = {
      {"ShellApp::build_window", [&] { (void)app_->build_window(spec("x")); }},
      {"ShellApp::window_labels", [&] { (void)app_->window_labels(); }},
      {"ShellApp::monitors", [&] { (void)app_->monitors(); }},
      {"ShellWindow::state", [&] { (void)app_->get_window("w")->state(); }},
      {"ShellWindow::apply", [&] { (void)app_->get_window("w")->apply(WindowMessage::Maximize); }},
      {"NativeWindowEvents::page_load", [&] { events().page_load(PageLoadPhase::Started, "https://app.example/"); }},
      {"NativeWindowEvents::navigation", [&] { (void)events().navigation("https://app.example/b"); }},
      {"NativeWindowEvents::close_requested", [&] { events().close_requested(); }},
      {"NativeWindowEvents::destroyed", [&] { events().destroyed(); }},
      {"NativeWindowEvents::page_committed", [&] { events().page_committed(); }},
      {"NativeWindowEvents::moved",
       [&] {
         events().moved({1, 2});
       }},
      {"NativeWindowEvents::resized",
       [&] {
         events().resized({3, 4});
       }},
      {"NativeWindowEvents::ipc_request",
       [&] { events().ipc_request(IpcHttpRequest{}, [](const IpcHttpResponse&) {}); }},
      {"NativeWindowEvents::ipc_message", [&] { events().ipc_message("{}", "https://app.example/"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // The pattern requires the output to begin with the entry's qualified name, followed by the
    // fixed message and a newline.
    EXPECT_DEATH(on_another_thread(c.call),
                 std::string("^") + c.function + " was called off the event loop's thread\n");
  }
}

// The same kinds of entries called from the loop thread return normally, so the deaths above come
// from the thread check and not from the calls themselves.
TEST_F(LoopThreadRule, OnTheLoopThreadTheSameEntriesRun) {
  EXPECT_TRUE(app_->window_labels().ok());
  EXPECT_TRUE(app_->get_window("w")->state().ok());
  events().moved({1, 2});
  events().page_load(PageLoadPhase::Started, "https://app.example/");
  // A second window can be built here, unlike in the death case.
  EXPECT_TRUE(app_->build_window(spec("x")).ok());
  EXPECT_TRUE(app_->get_window("x").has_value());
}

}  // namespace
}  // namespace velmo
