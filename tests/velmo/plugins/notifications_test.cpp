/*
 * Tests the notifications plugin through a built app and, for desktop_notification, as a plain
 * function. NotificationsTest builds an app whose plugin hands each notification to a FakeDesktop
 * shared by shared_ptr; the fake records the notification and the calling thread, and it can hold
 * the desktop's answer behind a gate. call() plays the bridge: it hands one command to
 * handle_command and checks that the plugin either declined without answering or answered exactly
 * once before returning. Tests close the gate to keep one notification on the desktop, queue more
 * behind it, then open the gate and wait for the expected count; TearDown opens the gate before
 * the app ends so that no worker stays blocked.
 */
#include "velmo/plugins/notifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmo/backend/testing/testing_backend.h"
#include "velmo/core/app_inner.h"

namespace velmo::plugins {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";
const std::string ELLIPSIS = "\xE2\x80\xA6";
// Only so that a broken test ends; no speed is measured.
constexpr auto WAIT_LIMIT = std::chrono::seconds(30);

// What the plugin hands to the desktop, with a gate that holds the desktop's
// answer back.
class FakeDesktop {
 public:
  // Records the notification and its thread and wakes any wait_for, then blocks while the gate is
  // closed; the wait releases the mutex, so the test can still read shown() and open the gate.
  Result<void> show(const os::DesktopNotification& n) {
    std::unique_lock lock(mutex_);
    shown_.push_back(n);
    threads_.push_back(std::this_thread::get_id());
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    return Error{"the desktop said no"};  // ignored: the page has its answer already
  }
  void close_gate() {
    // No notify is needed here: nothing waits for the gate to close.
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until `count` notifications have reached the desktop.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Returns false when WAIT_LIMIT passes first, which the tests turn into a failed ASSERT
    // instead of a hang.
    return cv_.wait_for(lock, WAIT_LIMIT, [&] { return shown_.size() >= count; });
  }
  std::vector<os::DesktopNotification> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  // Open by default, so tests that never close the gate get an immediate return from show.
  bool open_ = true;
  std::vector<os::DesktopNotification> shown_;
  std::vector<std::thread::id> threads_;
};

struct Answer {
  // Error is the default, so the empty Answer returned when no answer arrived never passes for a
  // success.
  CommandAnswer::Kind kind = CommandAnswer::Kind::Error;
  nlohmann::json value;
};

class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = testing::TestingWorld::create();
    Builder builder(world_->make_backend(), world_->services());
    auto plugin = std::make_unique<NotificationsPlugin>(
        [desktop = desktop_](const os::DesktopNotification& n) { return desktop->show(n); });
    ASSERT_TRUE(builder.plugin(std::move(plugin)).ok());
    ShellContext context;
    context.config.product_name = "Kalvoren Test";
    context.config.identifier = "io.example.kalvoren";
    context.assets = std::make_unique<AssetStore>();
    auto built = std::move(builder).build(std::move(context));
    ASSERT_TRUE(built.ok()) << built.error().message;
    app_.emplace(std::move(built.value()));
    world_->become_loop_thread();
  }

  void TearDown() override {
    // The gate must be opened first; otherwise end_app would wait for a worker blocked inside
    // show.
    desktop_->open_gate();
    end_app();
  }

  // The application goes, and with it its task runtime, which waits for its
  // workers: after this the desktop is asked for nothing more.
  void end_app() {
    // Some tests end the app themselves before TearDown, so a second call does nothing.
    if (!app_) return;
    app_->dispose();
    app_.reset();
  }

  // Looked up by name on each use, so it is valid only while app_ holds the app.
  NotificationsPlugin& plugin() { return *app_->plugin<NotificationsPlugin>("notifications"); }

  // The command as the bridge hands it over from a page of `window`; nullopt
  // when the plugin declined it. Its one answer must come at once.
  std::optional<Answer> call(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                             const std::string& window = "main") {
    std::vector<CommandAnswer> answers;
    CommandCall c;
    // The full command carries the plugin prefix, while `name` is the bare command the plugin
    // dispatches on.
    c.command = "plugin:notifications|" + command;
    c.name = command;
    c.args = std::move(args);
    c.window_label = window;
    c.webview_label = window;
    c.app = *app_;
    // The responder captures the local `answers` by reference, so it must not outlive this call.
    c.reply = Responder([&answers](CommandAnswer a) { answers.push_back(std::move(a)); }, c.command);
    if (plugin().handle_command(c) == CommandOutcome::Declined) {
      EXPECT_FALSE(c.reply.answered()) << command;
      // A declined command's responder is discarded unanswered, leaving the answer to the bridge.
      c.reply.discard();
      return std::nullopt;
    }
    EXPECT_TRUE(c.reply.answered()) << command << " was not answered at once";
    // Replacing the reply drops the responder that refers to the local vector before that vector
    // goes out of scope.
    c.reply = Responder();
    EXPECT_EQ(answers.size(), 1u) << command;
    if (answers.empty()) return Answer{};
    // The body is JSON text; an error body parses to its message string.
    return Answer{answers[0].kind, nlohmann::json::parse(answers[0].body)};
  }

  void notify(nlohmann::json payload) {
    auto a = call("notify", {{"options", std::move(payload)}});
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->kind, CommandAnswer::Kind::Json);
    // notify succeeds with a JSON null whether or not the desktop has shown anything yet.
    EXPECT_EQ(a->value, nullptr);
  }

  std::shared_ptr<testing::TestingWorld> world_;
  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  std::optional<ShellApp> app_;
};

TEST_F(NotificationsTest, AnswersOfThePageScriptsCommands) {
  struct Case {
    std::string command;
    nlohmann::json args;
    CommandAnswer::Kind kind;
    nlohmann::json value;
  };
  const Case cases[] = {
      {"register_listener",
       {{"event", "notificationClicked"}, {"handler", "__CHANNEL__:7"}},
       CommandAnswer::Kind::Json,
       nullptr},
      {"set_click_listener_active",
       {{"active", true}},
       CommandAnswer::Kind::Error,
       "click listeners are not supported on this platform"},
      {"is_permission_granted", nullptr, CommandAnswer::Kind::Json, true},
      {"request_permission", nullptr, CommandAnswer::Kind::Json, "granted"},
      {"notify", {{"options", {{"id", 1}, {"title", "Hi"}}}}, CommandAnswer::Kind::Json, nullptr},
      // Arguments that are not what the page script sends.
      {"register_listener",
       {{"event", "notificationClicked"}, {"handler", "7"}},
       CommandAnswer::Kind::Error,
       "invalid args `handler` for command `register_listener`: expected a channel"},
      {"register_listener",
       {{"handler", "__CHANNEL__:7"}},
       CommandAnswer::Kind::Error,
       "invalid args `event` for command `register_listener`: missing required key"},
      {"notify", nlohmann::json::object(), CommandAnswer::Kind::Error,
       "invalid args `options` for command `notify`: missing required key"},
      {"notify",
       {{"options", "Hi"}},
       CommandAnswer::Kind::Error,
       "invalid args `options` for command `notify`: expected an object"},
      {"notify", nlohmann::json::array(), CommandAnswer::Kind::Error,
       "invalid args for command `notify`: expected an object"},
  };
  // Each command is sent to the same app, so earlier cases such as the registered listener stay in
  // place for later ones.
  for (const auto& c : cases) {
    auto a = call(c.command, c.args);
    ASSERT_TRUE(a.has_value()) << c.command;
    EXPECT_EQ(a->kind, c.kind) << c.command << " " << c.args;
    EXPECT_EQ(a->value, c.value) << c.command << " " << c.args;
  }
}

TEST_F(NotificationsTest, GrantedCommandsWithoutAMatchOnThisDesktopSaySo) {
  for (const char* command :
       {"batch", "cancel", "cancel_all", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "list_channels", "permission_state", "register_action_types", "register_for_push_notifications",
        "remove_active", "show", "unregister_for_push_notifications"}) {
    auto a = call(command);
    ASSERT_TRUE(a.has_value()) << command;
    EXPECT_EQ(a->kind, CommandAnswer::Kind::Error) << command;
    // Granted but unmatched commands are handled with an error that names the full prefixed
    // command, unlike unknown names, which are declined.
    EXPECT_EQ(a->value, "Command plugin:notifications|" + std::string(command) + " is not supported on this platform");
  }
  // Names the plugin does not have are left to the bridge ("not found").
  for (const char* command : {"registerListener", "Notify", "notify ", ""}) EXPECT_FALSE(call(command)) << command;
  // None of these commands reached the desktop.
  EXPECT_TRUE(desktop_->shown().empty());
}

TEST_F(NotificationsTest, ListenerTableByEventName) {
  using Listener = NotificationsPlugin::Listener;
  // Compares window labels and channel numbers in order, because the table keeps entries in
  // registration order.
  auto same = [](const std::vector<Listener>& a, const std::vector<std::pair<std::string, std::uint64_t>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].window_label != b[i].first || a[i].channel != b[i].second) return false;
    }
    return true;
  };
  // The handler text "__CHANNEL__:3" becomes channel 3; the call counts as added only when the
  // answer is JSON.
  auto add = [&](const std::string& event, const std::string& channel, const std::string& window) {
    auto a = call("register_listener", {{"event", event}, {"handler", channel}}, window);
    return a && a->kind == CommandAnswer::Kind::Json;
  };
  ASSERT_TRUE(add("notificationClicked", "__CHANNEL__:3", "main"));
  ASSERT_TRUE(add("notificationClicked", "__CHANNEL__:3", "other"));
  ASSERT_TRUE(add("actionPerformed", "__CHANNEL__:4", "main"));
  // Each new document of a window registers again; the earlier entries stay.
  ASSERT_TRUE(add("notificationClicked", "__CHANNEL__:9", "main"));
  auto table = plugin().listeners();
  // Two keys, one per event, even though notificationClicked has three entries.
  ASSERT_EQ(table.size(), 2u);
  EXPECT_TRUE(same(table["notificationClicked"], {{"main", 3}, {"other", 3}, {"main", 9}}));
  EXPECT_TRUE(same(table["actionPerformed"], {{"main", 4}}));

  // Removal takes the calling window's entry of that event and channel.
  auto removed = call("remove_listener", {{"event", "notificationClicked"}, {"channelId", 3}}, "other");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->kind, CommandAnswer::Kind::Json);
  EXPECT_TRUE(same(plugin().listeners()["notificationClicked"], {{"main", 3}, {"main", 9}}));
  removed = call("remove_listener", {{"event", "actionPerformed"}, {"channelId", 4}}, "main");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->kind, CommandAnswer::Kind::Json);
  // Removing an event's last entry removes the event from the table.
  EXPECT_EQ(plugin().listeners().count("actionPerformed"), 0u);

  struct Miss {
    std::string event;
    std::uint64_t channel;
    std::string window;
  };
  // Each miss fails for its own reason: channel 3 of "other" is already gone, channel 4 was never
  // under notificationClicked, actionPerformed has no entries left, and "nope" was never
  // registered.
  for (const auto& m : {Miss{"notificationClicked", 3, "other"}, Miss{"notificationClicked", 4, "main"},
                        Miss{"actionPerformed", 4, "main"}, Miss{"nope", 3, "main"}}) {
    auto a = call("remove_listener", {{"event", m.event}, {"channelId", m.channel}}, m.window);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, CommandAnswer::Kind::Error) << m.event << " " << m.channel << " " << m.window;
    EXPECT_EQ(a->value, "listener for event `" + m.event + "` and channel " + std::to_string(m.channel) + " not found");
  }
  // Failed removals leave the table as it was.
  EXPECT_TRUE(same(plugin().listeners()["notificationClicked"], {{"main", 3}, {"main", 9}}));
}

TEST_F(NotificationsTest, NotifyAnswersBeforeTheDesktopHasShownIt) {
  // With the gate closed, the worker stays inside show for the first notification.
  desktop_->close_gate();
  notify({{"id", 1}, {"title", "first"}});
  // The desktop holds the first one back; the next calls are still answered at once.
  ASSERT_TRUE(desktop_->wait_for(1));
  notify({{"id", 2}, {"title", "second"}});
  notify({{"id", 3}, {"title", "third"}});
  EXPECT_EQ(desktop_->shown().size(), 1u);
  desktop_->open_gate();
  ASSERT_TRUE(desktop_->wait_for(3));
  std::vector<std::string> order;
  for (const auto& n : desktop_->shown()) order.push_back(n.summary);
  // The queue keeps the order of the calls.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
  // Every show ran on a worker, never on the thread that made the call.
  for (auto id : desktop_->threads()) EXPECT_NE(id, std::this_thread::get_id()) << "shown on the calling thread";
}

TEST_F(NotificationsTest, WhatReachesTheDesktop) {
  notify({{"id", 1}, {"title", "Hi"}, {"body", "there"}, {"extra", {{"href", "https://kalvoren.app/chat/1"}}}});
  notify({{"id", 2}});
  notify({{"id", 3}, {"title", "Tom & <Jerry>"}, {"body", "a <b>c</b> & d"}});
  ASSERT_TRUE(desktop_->wait_for(3));
  auto shown = desktop_->shown();
  EXPECT_EQ(shown[0].summary, "Hi");
  EXPECT_EQ(shown[0].body, "there");
  EXPECT_EQ(shown[0].app_name, "Kalvoren Test");
  // Without a title the summary falls back to the product name from the config, and a missing body
  // becomes empty.
  EXPECT_EQ(shown[1].summary, "Kalvoren Test");
  EXPECT_EQ(shown[1].body, "");
  EXPECT_EQ(shown[2].summary, "Tom & <Jerry>");
  EXPECT_EQ(shown[2].body, "a <b>c</b> & d");
  // `body` keeps the text as given; only `body_markup` is escaped.
  EXPECT_EQ(shown[2].body_markup, "a &lt;b&gt;c&lt;/b&gt; &amp; d");
}

TEST(DesktopNotification, FromPayload) {
  struct Case {
    nlohmann::json payload;
    std::string summary;
    std::string body;
  };
  const Case cases[] = {
      {{{"id", 1}, {"title", "Hi"}, {"body", "there"}, {"extra", {{"href", "https://x.test/"}}}}, "Hi", "there"},
      // No title: the product name; no body: empty.
      {{{"id", 1}}, "Kalvoren", ""},
      {{{"id", 1}, {"title", nullptr}, {"body", nullptr}}, "Kalvoren", ""},
      {{{"id", 1}, {"title", ""}}, "", ""},
      // Values of other kinds as JSON text.
      {{{"title", 42}, {"body", true}}, "42", "true"},
      {{{"title", {{"a", nlohmann::json::array({1, "x"})}}}, {"body", nlohmann::json::array()}},
       R"({"a":[1,"x"]})",
       "[]"},
      // Bytes a bus string cannot carry.
      {{{"title", std::string("bad \xFF byte")}, {"body", std::string("nul\0here", 8)}},
       "bad " + FFFD + " byte",
       "nul" + FFFD + "here"},
  };
  for (const auto& c : cases) {
    // The product name is passed in here instead of being read from a config.
    auto n = desktop_notification(c.payload, "Kalvoren");
    EXPECT_EQ(n.summary, c.summary) << c.payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(n.body, c.body) << c.payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(n.app_name, "Kalvoren");
  }
}

TEST(DesktopNotification, MegabytesAreCut) {
  // Three mebibytes of '<', far above both caps, so each field is cut and the markup grows on
  // escaping.
  const std::string big(3 * 1024 * 1024, '<');
  auto n = desktop_notification({{"title", big}, {"body", big}}, "Kalvoren");
  // The ellipsis fits inside the cap: MAX_SUMMARY_BYTES minus its size of '<' are kept, then the
  // ellipsis.
  EXPECT_EQ(n.summary, std::string(MAX_SUMMARY_BYTES - ELLIPSIS.size(), '<') + ELLIPSIS);
  EXPECT_EQ(n.body, std::string(MAX_BODY_BYTES - ELLIPSIS.size(), '<') + ELLIPSIS);
  // Escaped after the cut: no entity is ever cut in half.
  EXPECT_EQ(n.body_markup.size(), (MAX_BODY_BYTES - ELLIPSIS.size()) * 4 + ELLIPSIS.size());
  EXPECT_TRUE(n.body_markup.ends_with("&lt;" + ELLIPSIS));
}

TEST_F(NotificationsTest, APageThatNotifiesWithoutEndQueuesABoundedNumber) {
  desktop_->close_gate();
  notify({{"title", "held"}});
  ASSERT_TRUE(desktop_->wait_for(1));
  // One notification is held on the desktop, and MAX_PENDING_NOTIFICATIONS + 10 more are sent
  // behind it.
  for (std::size_t i = 0; i < MAX_PENDING_NOTIFICATIONS + 10; ++i) notify({{"title", std::to_string(i)}});
  desktop_->open_gate();
  ASSERT_TRUE(desktop_->wait_for(1 + MAX_PENDING_NOTIFICATIONS));
  // Ending the app waits for its workers, so no further show can arrive after shown() is read.
  end_app();
  auto shown = desktop_->shown();
  // Only MAX_PENDING_NOTIFICATIONS waited in the queue; the ten beyond the bound were dropped.
  ASSERT_EQ(shown.size(), 1 + MAX_PENDING_NOTIFICATIONS);
  // The last shown title is MAX_PENDING_NOTIFICATIONS - 1, so the earliest queued ones were kept
  // and the newest dropped.
  EXPECT_EQ(shown.back().summary, std::to_string(MAX_PENDING_NOTIFICATIONS - 1));
}

TEST_F(NotificationsTest, AtExitWaitingNotificationsAreDropped) {
  desktop_->close_gate();
  notify({{"title", "being shown"}});
  ASSERT_TRUE(desktop_->wait_for(1));
  notify({{"title", "waiting"}});
  // The Exit run event arrives while "being shown" is inside show and "waiting" is still queued.
  plugin().on_run_event(*app_, RunEvent::Exit);
  // Still answered once, never shown.
  notify({{"title", "after the end"}});
  desktop_->open_gate();
  // Ending the app lets the worker finish, so the count below is final.
  end_app();
  auto shown = desktop_->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "being shown");
}

}  // namespace
}  // namespace velmo::plugins
