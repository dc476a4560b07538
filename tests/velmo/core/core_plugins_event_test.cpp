/*
 * Tests the event module through the same command bridge a page uses. EventModuleTest adds helpers
 * that listen from a given window's page and return the listener id, drain the scripts a window
 * ran, and pull the callback number out of each delivered script. The tests check which targets
 * reach which listeners, how page and native listeners share one bus and in what order they hear
 * an emit, argument checks, unlisten limited to the page's own listeners, dropping listeners when
 * a page is replaced or a window closes, and deliveries posted from other threads that must not
 * reach a newer page.
 */
#include <gmock/gmock.h>

#include <set>
#include <thread>

#include "core_plugins_fixture.h"
#include "velmo/core/ipc.h"

namespace velmo::core_plugins_test {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class EventModuleTest : public CorePluginsTest {
 protected:
  // Listens from a page of `window` with the callback number `handler`.
  std::uint64_t listen(const std::string& event, std::uint64_t handler, json target = {{"kind", "Any"}},
                       const std::string& window = "main") {
    // The listen command returns the listener's id; anything other than an unsigned number fails
    // the expectation.
    auto id = value("event", "listen", {{"event", event}, {"target", target}, {"handler", handler}}, window);
    EXPECT_TRUE(id.is_number_unsigned()) << id;
    // Returns 0 after a failed expectation so the test can go on to report further mismatches.
    return id.is_number_unsigned() ? id.get<std::uint64_t>() : 0;
  }

  // The callbacks that scripts in the window ran since the last look, in order.
  std::vector<std::string> delivered(const std::string& label) {
    // Taken by reference so that clearing it empties the world's record, making each look see only
    // new scripts.
    auto& scripts = window(label).scripts;
    std::vector<std::string> out(scripts.begin(), scripts.end());
    scripts.clear();
    return out;
  }

  // The callback numbers that got an event since the last look.
  std::set<std::uint64_t> handlers_reached(const std::string& label) {
    std::set<std::uint64_t> out;
    // Every delivered script begins with this guarded runCallback call, so the digits right after
    // the prefix are the callback number; stoull stops at the comma that follows.
    const std::string prefix = "window.__VELMO_INTERNALS__&&window.__VELMO_INTERNALS__.runCallback(";
    for (const auto& s : delivered(label)) {
      EXPECT_EQ(s.rfind(prefix, 0), 0u) << s;
      out.insert(std::stoull(s.substr(prefix.size())));
    }
    return out;
  }

  EventModule& module() { return *app_->plugin<EventModule>("event"); }
};

TEST_F(EventModuleTest, AnEmittedEventRunsTheHandlerInEveryListeningPage) {
  // One listener per page for "ping", plus a listener on "other" that the ping emit must not
  // reach.
  auto in_main = listen("ping", 5);
  auto in_splash = listen("ping", 9, {{"kind", "Any"}}, "splash");
  listen("other", 6);
  // Emitted from "splash", the event still reaches the "main" page; each delivery carries the
  // receiving listener's own id and the fixture's document id.
  EXPECT_EQ(value("event", "emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}, "splash"), nullptr);
  EXPECT_THAT(delivered("main"),
              ElementsAre(callback_script(
                  5, R"({"event":"ping","id":)" + std::to_string(in_main) + R"(,"payload":{"n":1}})", document_id_)));
  EXPECT_THAT(delivered("splash"),
              ElementsAre(callback_script(
                  9, R"({"event":"ping","id":)" + std::to_string(in_splash) + R"(,"payload":{"n":1}})", document_id_)));
  // Without a payload the page gets null.
  value("event", "emit", {{"event", "ping"}});
  EXPECT_THAT(delivered("main"),
              ElementsAre(callback_script(
                  5, R"({"event":"ping","id":)" + std::to_string(in_main) + R"(,"payload":null})", document_id_)));
}

TEST_F(EventModuleTest, TargetsDecideWhichListenersHear) {
  listen("t", 1, {{"kind", "Any"}});
  listen("t", 2, {{"kind", "App"}});
  listen("t", 3, {{"kind", "Window"}, {"label", "main"}});
  listen("t", 4, {{"kind", "Webview"}, {"label", "main"}});
  listen("t", 5, {{"kind", "WebviewWindow"}, {"label", "main"}});
  listen("t", 6, {{"kind", "AnyLabel"}, {"label", "main"}});
  // Every listener here is registered from the "main" page; the kinds and labels differ only in
  // the target each one asks for.
  listen("t", 7, {{"kind", "Window"}, {"label", "splash"}});
  // No target: any.
  ASSERT_TRUE(call("event", "listen", {{"event", "t"}, {"handler", 8}}).ok());

  struct Case {
    json target;
    std::set<std::uint64_t> reached;
  };
  // Traced: App reaches the Any listener 1, the App listener 2 and the untargeted 8; any target
  // labelled "main", whatever its kind, reaches all four "main" listeners 3 to 6 plus 1 and 8;
  // "splash" reaches 7; an unknown label reaches only 1 and 8.
  const Case cases[] = {
      {{{"kind", "Any"}}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{{"kind", "App"}}, {1, 2, 8}},
      {{{"kind", "Window"}, {"label", "main"}}, {1, 3, 4, 5, 6, 8}},
      {{{"kind", "Webview"}, {"label", "main"}}, {1, 3, 4, 5, 6, 8}},
      {{{"kind", "AnyLabel"}, {"label", "main"}}, {1, 3, 4, 5, 6, 8}},
      {{{"kind", "WebviewWindow"}, {"label", "splash"}}, {1, 7, 8}},
      {{{"kind", "Window"}, {"label", "nobody"}}, {1, 8}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(value("event", "emit_to", {{"event", "t"}, {"target", c.target}, {"payload", 0}}), nullptr);
    EXPECT_EQ(handlers_reached("main"), c.reached) << c.target.dump();
  }
}

TEST_F(EventModuleTest, PageAndNativeCodeShareTheBus) {
  std::vector<std::string> heard;
  ASSERT_TRUE(app_->listen_event("n", EventTarget::window("main"),
                                 [&](const ShellEvent& e) { heard.push_back("window " + e.payload); })
                  .ok());
  ASSERT_TRUE(app_->listen_event("n", EventTarget{EventScope::Webview, "main"},
                                 [&](const ShellEvent& e) { heard.push_back("webview " + e.payload); })
                  .ok());
  value("event", "emit_to", {{"event", "n"}, {"target", {{"kind", "AnyLabel"}, {"label", "main"}}}, {"payload", 1}});
  value("event", "emit_to", {{"event", "n"}, {"target", {{"kind", "Webview"}, {"label", "main"}}}, {"payload", 2}});
  value("event", "emit", {{"event", "n"}, {"payload", "x"}});
  // Native listeners split by kind: the AnyLabel emit is heard only by the window listener and the
  // Webview emit only by the webview listener, while an emit with no target reaches both; payloads
  // arrive as JSON text, hence "x" quoted.
  EXPECT_THAT(heard, ElementsAre("window 1", "webview 2", "window \"x\"", "webview \"x\""));

  // Native payloads reach the page as values; text that is not JSON as a string.
  auto id = listen("native", 3);
  // Valid JSON text is passed on as a value, while "</script><b>" is not JSON and reaches the page
  // as a JSON string.
  ASSERT_TRUE(app_->emit("native", R"([1,"two"])").ok());
  ASSERT_TRUE(app_->emit("native", "</script><b>").ok());
  const std::string head = R"({"event":"native","id":)" + std::to_string(id) + R"(,"payload":)";
  EXPECT_THAT(delivered("main"), ElementsAre(callback_script(3, head + R"([1,"two"]})", document_id_),
                                             callback_script(3, head + R"("</script><b>"})", document_id_)));
}

TEST_F(EventModuleTest, APageHearsANativeEmitBeforeNativeListenersRun) {
  // A native listener that listened first still runs after the page got the
  // event: what it does (a navigation) must not come before the page heard it.
  std::size_t page_scripts_when_native_ran = 0;
  ASSERT_TRUE(
      app_->listen_event("deep-link://new-url", EventTarget::app(),
                         [&](const ShellEvent&) { page_scripts_when_native_ran = window("main").scripts.size(); })
          .ok());
  listen("deep-link://new-url", 4);
  ASSERT_TRUE(app_->emit("deep-link://new-url", R"(["kalvoren://a"])").ok());
  // When the native listener ran, the page's delivery script was already recorded.
  EXPECT_EQ(page_scripts_when_native_ran, 1u);
  EXPECT_EQ(delivered("main").size(), 1u);
}

TEST_F(EventModuleTest, BadArgumentsAreRefused) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // The same message is used for every rejected name, whether in listen or emit.
  const std::string bad_name = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  // The handler must fit an unsigned 64-bit range and eventId an unsigned 32-bit range; a target
  // kind that needs a label treats a missing label and a non-string one alike.
  const Case cases[] = {
      {"listen", {{"event", "a b"}, {"handler", 1}}, bad_name.c_str()},
      {"listen", {{"event", ""}, {"handler", 1}}, bad_name.c_str()},
      {"listen", {{"event", 5}, {"handler", 1}}, "invalid args `event` for command `listen`: expected a string"},
      {"listen",
       {{"event", "e"}, {"handler", "1"}},
       "invalid args `handler` for command `listen`: expected a whole number from 0 to 18446744073709551615"},
      {"listen", {{"event", "e"}}, "invalid args `handler` for command `listen`: missing required key"},
      {"listen",
       {{"event", "e"}, {"handler", 1}, {"target", {{"kind", "Everyone"}}}},
       "invalid args `target` for command `listen`: unknown target kind `Everyone`"},
      {"listen",
       {{"event", "e"}, {"handler", 1}, {"target", {{"kind", "Window"}}}},
       "invalid args `target` for command `listen`: the target needs a label"},
      {"listen",
       {{"event", "e"}, {"handler", 1}, {"target", "main"}},
       "invalid args `target` for command `listen`: expected an event target"},
      {"emit", {{"event", "a.b"}}, bad_name.c_str()},
      {"emit_to", {{"event", "e"}}, "invalid args `target` for command `emit_to`: missing required key"},
      {"emit_to",
       {{"event", "e"}, {"target", {{"kind", "Webview"}, {"label", 3}}}},
       "invalid args `target` for command `emit_to`: the target needs a label"},
      {"unlisten",
       {{"event", "e"}, {"eventId", -4}},
       "invalid args `eventId` for command `unlisten`: expected a whole number from 0 to 4294967295"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("event", c.command, c.args).error(), c.error) << c.args.dump();
  // None of the refused calls left a listener behind.
  EXPECT_EQ(module().listener_count("main"), 0u);
}

TEST_F(EventModuleTest, APageUnlistensOnlyItsOwnListeners) {
  auto mine = listen("e", 1);
  auto theirs = listen("e", 2, {{"kind", "Any"}}, "splash");
  int native_heard = 0;
  auto native = app_->listen_event("e", EventTarget::any(), [&](const ShellEvent&) { ++native_heard; });
  ASSERT_TRUE(native.ok());

  // Another page's id, a native listener's id and an unknown id are all answered with null and
  // remove nothing.
  for (json id : {json(theirs), json(*native), json(999999)}) {
    EXPECT_EQ(value("event", "unlisten", {{"event", "e"}, {"eventId", id}}), nullptr) << id;
  }
  // The right number with another event name is not the listener either.
  EXPECT_EQ(value("event", "unlisten", {{"event", "f"}, {"eventId", mine}}), nullptr);
  value("event", "emit", {{"event", "e"}});
  EXPECT_EQ(handlers_reached("main"), std::set<std::uint64_t>{1});
  EXPECT_EQ(handlers_reached("splash"), std::set<std::uint64_t>{2});
  // The native listener still hears the emit, so the page's unlisten did not touch it.
  EXPECT_EQ(native_heard, 1);

  EXPECT_EQ(value("event", "unlisten", {{"event", "e"}, {"eventId", mine}}), nullptr);
  value("event", "emit", {{"event", "e"}});
  EXPECT_THAT(handlers_reached("main"), IsEmpty());
  EXPECT_EQ(handlers_reached("splash"), std::set<std::uint64_t>{2});
  EXPECT_EQ(native_heard, 2);
}

TEST_F(EventModuleTest, ANewPageStartsWithoutTheListenersOfTheOldOne) {
  listen("e", 1);
  listen("e", 2);
  listen("e", 3, {{"kind", "Any"}}, "splash");
  // Committing a new page in "main" drops both of its listeners, while the listener in "splash"
  // stays.
  world_->fire_page_committed("main");
  EXPECT_EQ(module().listener_count("main"), 0u);
  value("event", "emit", {{"event", "e"}}, "splash");
  EXPECT_THAT(delivered("main"), IsEmpty());
  EXPECT_EQ(handlers_reached("splash"), std::set<std::uint64_t>{3});
  // The new page listens afresh.
  listen("e", 1);
  value("event", "emit", {{"event", "e"}});
  EXPECT_EQ(handlers_reached("main"), std::set<std::uint64_t>{1});
}

TEST_F(EventModuleTest, EventsFromOtherThreadsReachOnlyThePageThatStillListens) {
  listen("e", 1);
  listen("e", 2, {{"kind", "Any"}}, "splash");
  // Emitted from another thread, so delivery to pages is posted to the loop instead of run at
  // once.
  std::thread([&] { ASSERT_TRUE(app_->emit("e", "1").ok()); }).join();
  // Pages are reached on the loop thread.
  EXPECT_THAT(delivered("main"), IsEmpty());
  // Before the loop gets to it, main's page is replaced: its callback numbers
  // now belong to the new page, which must not get the old page's event.
  world_->fire_page_committed("main");
  world_->drain();
  EXPECT_THAT(delivered("main"), IsEmpty());
  // The posted delivery skips "main", whose page was replaced, but still reaches "splash".
  EXPECT_EQ(handlers_reached("splash"), std::set<std::uint64_t>{2});
}

TEST_F(EventModuleTest, ADeliveryNamesTheDocumentThatListened) {
  // The page's own check: a delivery that the engine runs in the next
  // document before its commit is reported is refused there by this id.
  document_id_ = "0aaa";
  auto first = listen("e", 1);
  world_->fire_page_committed("main");
  document_id_ = "0bbb";
  auto second = listen("e", 1);
  value("event", "emit", {{"event", "e"}});
  EXPECT_THAT(delivered("main"),
              ElementsAre(callback_script(1, R"({"event":"e","id":)" + std::to_string(second) + R"(,"payload":null})",
                                          "0bbb")));
  // The new page's listener gets a fresh id, not the one the old page had.
  EXPECT_NE(first, second);
}

TEST_F(EventModuleTest, ADeliveryQueuedBeforeACommitRunsNowhereAfterIt) {
  listen("e", 1);
  // Posted to the loop from another thread...
  std::thread([&] { ASSERT_TRUE(app_->emit("e", "1").ok()); }).join();
  // ...and the loop reaches it after the web view committed the next page,
  // which listened with the same callback number meanwhile.
  world_->fire_page_committed("main");
  document_id_ = "0ccc";
  auto again = listen("e", 1);
  world_->drain();
  // The delivery queued before the commit runs nowhere, even though the new page listens with the
  // same callback number.
  EXPECT_THAT(delivered("main"), IsEmpty());
  value("event", "emit", {{"event", "e"}});
  // A fresh emit reaches the new listener, tagged with the new document id.
  EXPECT_THAT(
      delivered("main"),
      ElementsAre(callback_script(1, R"({"event":"e","id":)" + std::to_string(again) + R"(,"payload":null})", "0ccc")));
}

TEST_F(EventModuleTest, ListenersOfAClosedWindowGoAtTheNextEvent) {
  listen("e", 2, {{"kind", "Any"}}, "splash");
  ASSERT_TRUE(app_->get_window("splash")->send_window_message(WindowMessage::Close));
  world_->drain();
  // Closing the window does not remove its listeners at once; one is still counted.
  EXPECT_EQ(module().listener_count("splash"), 1u);
  value("event", "emit", {{"event", "e"}});
  // The next emit drops the closed window's listener and delivers nothing there.
  EXPECT_EQ(module().listener_count("splash"), 0u);
  EXPECT_THAT(delivered("splash"), IsEmpty());
}

}  // namespace
}  // namespace velmo::core_plugins_test
