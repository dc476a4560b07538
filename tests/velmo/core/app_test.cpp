/*
 * Exercises the application core end to end against a TestingWorld, which supplies the backend and
 * services and records what they were asked to do: displays opened, early windows shown, windows
 * built, posts pending and the log of window actions. The Builder tests register plugins that
 * append to a shared Journal, so the order of initialisation and run events can be checked line by
 * line. The AppTest fixture builds one application and makes the test thread the loop thread, so
 * window messages act at once there and are posted from other threads. Standalone tests then cover
 * run_event_loop exit codes, EventBus name rules and nested emits, AsyncRuntime joining, and the
 * empty AssetStore.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "velmo/backend/testing/testing_backend.h"
#include "velmo/core/app.h"

namespace velmo {
namespace {

using ::testing::ElementsAre;
using testing::TestingWorld;

// Tests compare the whole vector, so its order is the order in which the plugins were called.
struct Journal {
  std::vector<std::string> lines;
};

// Journals each initialisation with the plugin's config section and each run event as its integer
// value; a non-empty fail string makes initialisation return an Error carrying that text.
class RecordingPlugin : public Plugin {
 public:
  RecordingPlugin(std::string name, Journal& journal, std::string fail = {})
      : name_(std::move(name)), journal_(journal), fail_(std::move(fail)) {}
  std::string_view name() const override { return name_; }
  Result<void> initialize(ShellApp&, const nlohmann::json& config) override {
    // The section is dumped as JSON, so a plugin with no section in the context shows up as
    // "null", as in "init a null".
    journal_.lines.push_back("init " + name_ + " " + config.dump());
    if (!fail_.empty()) return Error{fail_};
    return ok();
  }
  void on_run_event(ShellApp&, RunEvent e) override {
    // Events are written as integers, so the tests match lines such as "event p 1" or "event a 0".
    journal_.lines.push_back(std::string("event ") + name_ + " " + std::to_string(static_cast<int>(e)));
  }

 private:
  std::string name_;
  Journal& journal_;
  std::string fail_;
};

ShellContext test_context() {
  ShellContext c;
  c.config.identifier = "io.example.test";
  c.config.build.frontend_location = web::Url::parse("https://app.example/");
  c.config.plugins["b"] = {{"x", 1}};
  c.assets = std::make_unique<AssetStore>();
  return c;
}

TEST(Builder, InitialisesPluginsInOrderWithTheirSectionAndStopsAtTheFirstFailure) {
  auto world = TestingWorld::create();
  Journal journal;
  Builder builder(world->make_backend(), world->services());
  ASSERT_TRUE(builder.plugin(std::make_unique<RecordingPlugin>("a", journal)).ok());
  ASSERT_TRUE(builder.plugin(std::make_unique<RecordingPlugin>("b", journal, "bad settings")).ok());
  ASSERT_TRUE(builder.plugin(std::make_unique<RecordingPlugin>("c", journal)).ok());
  // build consumes the builder through the move, so the builder is not used again afterwards.
  auto app = std::move(builder).build(test_context());
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error().message, "failed to initialize plugin `b`: bad settings");
  // Plugin c never appears: the build stops at b's failure, and a, which has no section, was
  // initialised with null.
  EXPECT_THAT(journal.lines, ElementsAre("init a null", R"(init b {"x":1})"));
}

// Ends start-up during its initialisation, as a second start does.
class EndingPlugin : public Plugin {
 public:
  explicit EndingPlugin(Journal& journal) : journal_(journal) {}
  std::string_view name() const override { return "ending"; }
  Result<void> initialize(ShellApp& app, const nlohmann::json&) override {
    journal_.lines.push_back("init ending");
    // Ends start-up with code 0 from inside initialisation; the test reads the code back through
    // startup_exit_code.
    app.end_startup(0);
    return ok();
  }
  void on_run_event(ShellApp&, RunEvent) override { journal_.lines.push_back("event ending"); }

 private:
  Journal& journal_;
};

TEST(Builder, APluginThatEndsStartUpStopsItBeforeLaterPluginsAndAnyWindow) {
  auto world = TestingWorld::create();
  Journal journal;
  Builder builder(world->make_backend(), world->services());
  ASSERT_TRUE(builder.plugin(std::make_unique<RecordingPlugin>("a", journal)).ok());
  ASSERT_TRUE(builder.plugin(std::make_unique<EndingPlugin>(journal)).ok());
  ASSERT_TRUE(builder.plugin(std::make_unique<RecordingPlugin>("c", journal)).ok());
  bool setup_ran = false;
  builder.setup([&](ShellApp&) {
    setup_ran = true;
    return ok();
  });
  auto app = std::move(builder).build(test_context());
  ASSERT_TRUE(app.ok());
  EXPECT_EQ(app->startup_exit_code(), 0);
  // Its loop never runs: no ready event, no setup hook, no window.
  EXPECT_EQ(run_event_loop(*app), 0);
  // The setup hook is not called because the loop never runs.
  EXPECT_FALSE(setup_ran);
  EXPECT_TRUE(world->created_labels().empty());
  // Plugin c is never initialised, and no run event reaches any plugin, not even the one that
  // ended start-up.
  EXPECT_THAT(journal.lines, ElementsAre("init a null", "init ending"));
  app->dispose();
}

// Sees whether the display was open while the plugins were initialised.
class DisplayProbePlugin : public Plugin {
 public:
  DisplayProbePlugin(const TestingWorld& world, Journal& journal) : world_(world), journal_(journal) {}
  std::string_view name() const override { return "probe"; }
  Result<void> initialize(ShellApp&, const nlohmann::json&) override {
    // Reads the world's state at the moment of initialisation, not afterwards, so the line shows
    // the order of plugin init and display opening.
    journal_.lines.push_back(world_.display_opened() ? "display open at init" : "no display at init");
    return ok();
  }

 private:
  const TestingWorld& world_;
  Journal& journal_;
};

// The display is opened and the early window shown by the build, after every
// plugin initialised, and only when the application comes out of it to be run:
// a second start hands over without a display.
TEST(Builder, OpensTheDisplayAndShowsTheEarlyWindowOnlyForAnApplicationThatWillRun) {
  // Each case picks which plugins to add and whether the display fails, then gives the expected
  // display and early-window state; only "built" expects both.
  struct Case {
    const char* name;
    const char* failing_plugin_error;  // a plugin whose initialisation fails
    bool ending_plugin;                // a plugin that ends start-up
    const char* display_error;         // the display cannot be opened
    bool display_opened;
    bool shown;
  };
  const Case cases[] = {
      {"built", nullptr, false, nullptr, true, true},
      {"a plugin fails", "bad settings", false, nullptr, false, false},
      {"start-up ended", nullptr, true, nullptr, false, false},
      {"no display", nullptr, false, "cannot open the display", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world per case keeps one case's display state and early windows from leaking into
    // the next.
    auto world = TestingWorld::create();
    if (c.display_error) world->fail_display(c.display_error);
    Journal journal;
    Builder builder(world->make_backend(), world->services());
    ASSERT_TRUE(builder.plugin(std::make_unique<DisplayProbePlugin>(*world, journal)).ok());
    ASSERT_TRUE(builder.plugin(std::make_unique<RecordingPlugin>("a", journal)).ok());
    if (c.failing_plugin_error) {
      ASSERT_TRUE(builder.plugin(std::make_unique<RecordingPlugin>("b", journal, c.failing_plugin_error)).ok());
    }
    if (c.ending_plugin) {
      ASSERT_TRUE(builder.plugin(std::make_unique<EndingPlugin>(journal)).ok());
    }
    WindowOptions options;
    options.title = "Splash";
    options.inner_size = LogicalSize{640, 480};
    options.resizable = false;
    builder.early_window("splash", options);
    auto app = std::move(builder).build(test_context());
    // Captured right after the build and before any dispose, so it shows only what the build
    // itself displayed.
    const auto shown = world->early_windows();
    ASSERT_FALSE(journal.lines.empty());
    // The probe is registered first and the display opens only after all plugins, so every case
    // reads "no display at init".
    EXPECT_EQ(journal.lines[0], "no display at init");
    EXPECT_EQ(world->display_opened(), c.display_opened);
    if (c.display_error) {
      ASSERT_FALSE(app.ok());
      EXPECT_EQ(app.error().message, c.display_error);
    }
    // The "start-up ended" case still builds successfully, so it must be disposed; the failing
    // cases have no application to dispose.
    if (!c.shown) {
      EXPECT_TRUE(shown.empty());
      if (app.ok()) app->dispose();
      continue;
    }
    ASSERT_TRUE(app.ok());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "splash");
    EXPECT_EQ(shown[0].second.title, "Splash");
    ASSERT_TRUE(shown[0].second.inner_size);
    EXPECT_EQ(shown[0].second.inner_size->width, 640);
    EXPECT_FALSE(shown[0].second.resizable);
    // Before the loop: no window is built yet.
    EXPECT_TRUE(world->created_labels().empty());
    app->dispose();
  }
}

TEST(Builder, RefusesTheReservedPluginNames) {
  auto world = TestingWorld::create();
  Journal journal;
  Builder builder(world->make_backend(), world->services());
  // Both reserved names are refused with the same message pattern, while "corex" is accepted
  // below, so the check is on the whole name, not a prefix.
  for (const char* name : {"core", "velmo"}) {
    auto r = builder.plugin(std::make_unique<RecordingPlugin>(name, journal));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, std::string("plugin name `") + name + "` is reserved");
  }
  EXPECT_TRUE(builder.plugin(std::make_unique<RecordingPlugin>("corex", journal)).ok());
}

// Builds one application with a single recording plugin "p", then makes the test thread the loop
// thread so window messages sent from the test act immediately.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = TestingWorld::create();
    Builder builder(world_->make_backend(), world_->services());
    ASSERT_TRUE(builder.plugin(std::make_unique<RecordingPlugin>("p", journal_)).ok());
    auto built = std::move(builder).build(test_context());
    ASSERT_TRUE(built.ok());
    // Kept in an optional so TearDown disposes it only when SetUp got as far as building it.
    app_.emplace(std::move(built.value()));
    world_->become_loop_thread();
  }
  void TearDown() override {
    if (app_) app_->dispose();
    // Posts that a test left undrained are dropped here.
    world_->discard_pending();
  }
  // Sets the label and, when no URL was given, the application path "start", and expects the build
  // to succeed.
  ShellWindow build(const std::string& label, WindowSpec spec = {}) {
    spec.label = label;
    if (spec.url.text.empty()) spec.url = WindowUrl::app_path("start");
    auto w = app_->build_window(std::move(spec));
    EXPECT_TRUE(w.ok());
    return w.value();
  }

  std::shared_ptr<TestingWorld> world_;
  Journal journal_;
  std::optional<ShellApp> app_;
};

TEST_F(AppTest, ResolvesApplicationPathsAgainstTheFrontendLocation) {
  build("a");
  WindowSpec spec;
  spec.url = WindowUrl::external(*web::Url::parse("data:text/html,x"));
  build("b", spec);
  EXPECT_EQ(world_->window("a")->options.url, "https://app.example/start");
  EXPECT_EQ(world_->window("b")->options.url, "data:text/html,x");
  // A second window of a label is refused.
  WindowSpec again;
  again.label = "a";
  EXPECT_FALSE(app_->build_window(std::move(again)).ok());
}

TEST_F(AppTest, WindowMessagesActAtOnceOnTheLoopAndArePostedInOrderFromElsewhere) {
  auto w = build("w");
  // Sent on the loop thread, Show takes effect before the call returns and nothing is posted.
  EXPECT_TRUE(w.send_window_message(WindowMessage::Show));
  EXPECT_TRUE(world_->window("w")->visible);
  EXPECT_EQ(world_->pending_posts(), 0u);

  // From another thread the same messages are posted instead of applied: three are pending until
  // drain runs them.
  std::thread([&] {
    auto found = app_->get_window("w");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->send_window_message(WindowMessage::Hide));
    EXPECT_TRUE(found->send_window_message(WindowMessage::Show));
    EXPECT_TRUE(found->send_window_message(WindowMessage::Focus));
  }).join();
  EXPECT_EQ(world_->pending_posts(), 3u);
  world_->clear_log();
  world_->drain();
  // Drain runs them in the order they were posted, each entry logged as "0ms <action> <label>".
  EXPECT_THAT(world_->log(), ElementsAre("0ms hide w", "0ms show w", "0ms focus w"));

  // A close request is posted even from the loop thread.
  EXPECT_TRUE(w.post_to_event_loop(WindowMessage::Close));
  // The close is only queued, so the window is still found until drain runs it.
  EXPECT_TRUE(app_->get_window("w"));
  world_->drain();
  EXPECT_FALSE(app_->get_window("w"));
  // A request that reaches the loop after the window is gone does nothing.
  EXPECT_TRUE(w.post_to_event_loop(WindowMessage::Show));
  world_->drain();
  // The world keeps the closed window's record, and the late Show leaves it not visible.
  EXPECT_FALSE(world_->window("w")->visible);
}

TEST_F(AppTest, PageLoadsWithAnUnparsableUrlGiveNoCall) {
  std::vector<std::string> calls;
  WindowSpec spec;
  spec.on_page_load = [&](const ShellWindow& w, const web::Url& url, PageLoadPhase phase) {
    calls.push_back(w.label() + (phase == PageLoadPhase::Started ? " started " : " finished ") + url.href());
  };
  build("w", std::move(spec));
  world_->fire_page_load("w", PageLoadPhase::Started, "https://app.example/a");
  // An empty URL does not parse, so this load is skipped and the handler sees only the two other
  // loads.
  world_->fire_page_load("w", PageLoadPhase::Finished, "");
  world_->fire_page_load("w", PageLoadPhase::Finished, "https://app.example/a");
  EXPECT_THAT(calls, ElementsAre("w started https://app.example/a", "w finished https://app.example/a"));
}

TEST_F(AppTest, NavigationAsksTheWindowsHandler) {
  WindowSpec spec;
  spec.on_navigation = [](const web::Url& url) { return url.host_serialized() == "app.example"; };
  build("w", std::move(spec));
  // The host is compared in its serialised form, which lowercases "APP.example" to "app.example",
  // so the handler allows it.
  EXPECT_TRUE(world_->fire_navigation("w", "https://APP.example/x"));
  EXPECT_FALSE(world_->fire_navigation("w", "https://elsewhere.example/"));
  // A URL the parser rejects is not judged.
  EXPECT_TRUE(world_->fire_navigation("w", "http://[::1"));
}

TEST_F(AppTest, ClosingTheLastWindowEndsTheLoopWithZero) {
  build("a");
  build("b");
  // Closing "a" leaves "b" open, so the loop is not quit yet.
  world_->fire_close_requested("a");
  EXPECT_FALSE(world_->quit_called());
  world_->fire_close_requested("b");
  EXPECT_TRUE(world_->quit_called());
  EXPECT_EQ(world_->quit_code(), 0);
  EXPECT_THAT(journal_.lines, ::testing::Contains("event p 1"));  // ExitRequested
}

// run_event_loop calls the setup hook exactly once; a failing hook makes it print a message to the
// diagnostics stream and return 101, while a successful one prints nothing and returns 0.
TEST(RunEventLoop, CallsTheSetupHookOnceAndStopsWith101WhenItFails) {
  struct Case {
    bool fail;
    int code;
    std::string message;
  };
  for (const Case& c :
       {Case{false, 0, ""}, Case{true, 101, "Failed to setup app: error encountered during setup hook: no window\n"}}) {
    auto world = TestingWorld::create();
    std::ostringstream err;
    int calls = 0;
    Builder builder(world->make_backend(), world->services());
    // diagnostics returns the builder, so setup chains onto it; the error text is captured in err
    // instead of the default stream.
    builder.diagnostics(err).setup([&](ShellApp&) -> Result<void> {
      ++calls;
      if (c.fail) return Error{"no window"};
      return ok();
    });
    auto app = std::move(builder).build(test_context());
    ASSERT_TRUE(app.ok());
    EXPECT_EQ(run_event_loop(app.value()), c.code);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(err.str(), c.message);
  }
}

// A loop that its backend cannot start (the engine does not load) ends with
// the backend's code; the plugins heard neither ready nor exit, and no setup
// hook ran. One that starts is heard ready and ended.
TEST(RunEventLoop, OnlyALoopThatBecameReadyIsHeardToEnd) {
  struct Case {
    bool starts;
    int code;
    std::vector<std::string> events;
  };
  for (const Case& c : {Case{true, 0, {"event a 0", "event a 2"}}, Case{false, 101, {}}}) {
    SCOPED_TRACE(c.starts);
    auto world = TestingWorld::create();
    // Makes the backend's loop start fail with 101, which run_event_loop then returns as its own
    // code.
    if (!c.starts) world->fail_loop_start(101);
    Journal journal;
    int setups = 0;
    Builder builder(world->make_backend(), world->services());
    ASSERT_TRUE(builder.plugin(std::make_unique<RecordingPlugin>("a", journal)).ok());
    builder.setup([&](ShellApp&) {
      ++setups;
      return ok();
    });
    auto app = std::move(builder).build(test_context());
    ASSERT_TRUE(app.ok());
    EXPECT_EQ(run_event_loop(app.value()), c.code);
    EXPECT_EQ(setups, c.starts ? 1 : 0);
    std::vector<std::string> events;
    // Keeps only run-event lines; rfind with position 0 is a prefix test that drops the "init"
    // lines.
    for (const auto& line : journal.lines)
      if (line.rfind("event ", 0) == 0) events.push_back(line);
    EXPECT_EQ(events, c.events);
  }
}

TEST(EventBus, NamesTargetsAndNestedEmits) {
  EventBus bus;
  // Each of these names is rejected by both listen and emit: empty, a space, a space inside a
  // URL-like name, a non-ASCII letter, and a dot.
  for (const char* bad : {"", "a b", "deep-link://new url", "ä", "a.b"}) {
    EXPECT_FALSE(bus.listen(bad, EventTarget::any(), [](const ShellEvent&) {}).ok()) << bad;
    EXPECT_FALSE(bus.emit(bad, "null").ok()) << bad;
  }
  std::vector<std::string> heard;
  auto app_id = bus.listen("deep-link://new-url", EventTarget::app(),
                           [&](const ShellEvent& e) { heard.push_back("app " + e.payload); });
  ASSERT_TRUE(app_id.ok());
  ASSERT_TRUE(bus.listen("deep-link://new-url", EventTarget::window("main"),
                         [&](const ShellEvent& e) { heard.push_back("main " + e.payload); })
                  .ok());
  ASSERT_TRUE(bus.listen("ping", EventTarget::any(),
                         [&](const ShellEvent&) {
                           // A handler may emit in turn.
                           (void)bus.emit_to(EventTarget::window("main"), "deep-link://new-url", "[2]");
                         })
                  .ok());
  // An emit with no target reaches both the app listener and the "main" listener, in the order
  // they listened.
  ASSERT_TRUE(bus.emit("deep-link://new-url", "[1]").ok());
  // The ping handler's nested emit is aimed at window "main" only, so the app listener does not
  // hear "[2]".
  ASSERT_TRUE(bus.emit("ping", "null").ok());
  EXPECT_THAT(heard, ElementsAre("app [1]", "main [1]", "main [2]"));
  // After removing the app listener, "[3]" reaches only "main", making four entries in all.
  bus.unlisten(app_id.value());
  ASSERT_TRUE(bus.emit("deep-link://new-url", "[3]").ok());
  EXPECT_THAT(heard.back(), "main [3]");
  EXPECT_EQ(heard.size(), 4u);
}

TEST(AsyncRuntime, RunsSpawnedTasksAndJoins) {
  // Two workers run twenty tasks; after every join the sum must be 1+2+…+20 = 210, and each handle
  // reports finished.
  AsyncRuntime runtime(2);
  std::atomic<int> sum{0};
  std::vector<JoinHandle> handles;
  for (int i = 1; i <= 20; ++i) handles.push_back(runtime.spawn([&sum, i] { sum += i; }));
  for (auto& h : handles) h.join();
  EXPECT_EQ(sum, 210);
  for (auto& h : handles) EXPECT_TRUE(h.is_finished());
}

TEST(AssetStore, TheEmptyStoreServesNothing) {
  AssetStore store;
  for (const char* path : {"index.html", "", "/index.html"}) {
    // The empty store serves none of these paths, with or without a leading slash, including the
    // empty path.
    EXPECT_FALSE(store.get(path)) << path;
    EXPECT_TRUE(store.csp_hashes(path).empty());
  }
  EXPECT_TRUE(store.iter().empty());
}

}  // namespace
}  // namespace velmo

namespace velmo {
namespace {

// The runtime is owned only through a shared pointer that the task also captures; once the test
// drops its copy, whichever of the two releases last destroys the runtime, possibly from inside
// its own task, and join must still return.
TEST(AsyncRuntime, ATaskMayReleaseTheLastHandleOfItsRuntime) {
  // The task holds the only owner of the runtime it runs on.
  auto runtime = std::make_shared<std::unique_ptr<AsyncRuntime>>(std::make_unique<AsyncRuntime>(1));
  std::atomic<bool> ran{false};
  // The raw pointer is taken before the test's owner is reset and is used only for this one spawn.
  auto* rt = runtime->get();
  auto handle = rt->spawn([owner = runtime, &ran]() mutable {
    ran = true;
    owner.reset();
  });
  runtime.reset();
  handle.join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace velmo
