// The bridge's native side on the in-memory backend: which requests are
// calls, the key, the grants, and one run and one answer per call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "velmo/backend/testing/testing_backend.h"
#include "velmo/bridge/access_checker.h"
#include "velmo/core/app.h"
#include "velmo/core/app_inner.h"
#include "velmo/core/ipc.h"

namespace velmo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Grants "plugin:app|version" to local pages (https://app.example) in window "w".
std::shared_ptr<const bridge::SharedAccessChecker> test_checker() {
  bridge::ResolvedPermissions resolved;
  bridge::CommandGrant grant;
  grant.origin = bridge::LocalOrigin{};
  // The pattern matches the label of the one window SetUp builds, so the grant applies to it.
  grant.windows.push_back(web::WildcardPattern::compile("w").value());
  resolved.allowed_commands["plugin:app|version"] = {grant};
  return std::make_shared<const bridge::SharedAccessChecker>(
      bridge::AccessChecker(bridge::PermissionManifests{}, std::move(resolved)));
}

// Builds an application on the in-memory backend with one window "w" and a handler that counts its
// runs, then sends requests and channel messages to it and drains the testing world so queued work
// and answers finish before each check.
class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = testing::TestingWorld::create();
    Builder builder(world_->make_backend(), world_->services());
    // Declining every command but "run_me" leaves the others to the core, which is why other names
    // come back as not found or refused.
    builder.diagnostics(err_).invoke_handler([this](CommandCall& call) {
      if (call.command != "run_me") return CommandOutcome::Declined;
      ++runs_;
      // The answer carries the running count, so a body of {"runs":2} means the handler has run
      // twice in this test.
      call.reply.resolve({{"runs", runs_}});
      return CommandOutcome::Handled;
    });
    ShellContext context;
    context.config.build.frontend_location = web::Url::parse("https://app.example/");
    context.access_checker = test_checker();
    auto built = std::move(builder).build(std::move(context));
    ASSERT_TRUE(built.ok());
    app_.emplace(built.value());
    // The calling thread becomes the loop thread before any window is built, since window entries
    // must run on it.
    world_->become_loop_thread();
    WindowSpec spec;
    spec.label = "w";
    spec.url = WindowUrl::app_path("x");
    ASSERT_TRUE(app_->build_window(std::move(spec)).ok());
    key_ = app_->inner()->invoke_key;
  }
  void TearDown() override {
    app_->dispose();
    world_->discard_pending();
  }

  // Sends one scheme request, runs the loop until idle and checks that exactly one answer came. A
  // released answer has its body replaced by "(released)" so tests can compare bodies alone; no
  // answer at all yields status 0 and "(no answer)".
  IpcHttpResponse request(IpcHttpRequest r) {
    std::optional<IpcHttpResponse> answer;
    int answers = 0;
    handle_ipc_request(*app_, "w", std::move(r), [&](IpcHttpResponse a) {
      ++answers;
      if (a.delivery == IpcDelivery::Release) a.body = "(released)";
      answer = std::move(a);
    });
    world_->drain();
    EXPECT_EQ(answers, 1);
    return answer.value_or(IpcHttpResponse{0, {}, "(no answer)"});
  }
  // Builds a call as the bridge sends it: a POST whose path is the percent-encoded command, with
  // the page's origin, a JSON body type, the fixture's key, callback id 1 and error id 2.
  IpcHttpRequest call(const std::string& command, std::string body = "{}") {
    IpcHttpRequest r;
    r.method = "POST";
    r.uri = "ipc://localhost/" + web::percent_encode(command, web::PercentEncodeSet::Component);
    r.headers = {{"origin", "https://app.example"},
                 {"content-type", "application/json"},
                 {"velmo-invoke-key", key_},
                 {"velmo-callback", "1"},
                 {"velmo-error", "2"}};
    r.body = std::move(body);
    return r;
  }
  // As the bridge script writes it: the key first.
  static std::string channel_text(nlohmann::json m) {
    // nlohmann::json dumps object keys in sorted order, so the key is spliced in front by hand:
    // {"cmd":"x","invokeKey":"k"} becomes {"invokeKey":"k","cmd":"x"}, and with no other members
    // the text is just {"invokeKey":"k"}.
    if (!m.contains("invokeKey")) return m.dump();
    std::string key = m["invokeKey"].dump();
    m.erase("invokeKey");
    std::string rest = m.dump();
    // substr(1) drops the rest's opening brace so its members follow the key after a comma.
    return "{\"invokeKey\":" + key + (rest == "{}" ? "}" : "," + rest.substr(1));
  }
  void message(const nlohmann::json& m) {
    handle_ipc_message(*app_, "w", channel_text(m), "https://app.example/page");
    world_->drain();
  }
  std::vector<std::string> scripts() { return world_->window("w")->scripts; }

  std::shared_ptr<testing::TestingWorld> world_;
  std::optional<ShellApp> app_;
  std::ostringstream err_;
  std::string key_;
  int runs_ = 0;
};

TEST_F(IpcTest, OnlyAPostWithOriginAndTheBridgesHeadersIsACall) {
  struct Case {
    const char* name;
    std::function<void(IpcHttpRequest&)> change;
    int status;
  };
  // Status 0 marks a request that must be released unanswered rather than given any status.
  const Case cases[] = {
      {"a call", [](IpcHttpRequest&) {}, 200},
      {"a GET, as an <img> sends", [](IpcHttpRequest& r) { r.method = "GET"; }, 403},
      {"no Origin", [](IpcHttpRequest& r) { r.headers.erase("origin"); }, 403},
      {"no key header", [](IpcHttpRequest& r) { r.headers.erase("velmo-invoke-key"); }, 403},
      {"no callback header", [](IpcHttpRequest& r) { r.headers.erase("velmo-callback"); }, 403},
      {"a form post",
       [](IpcHttpRequest& r) {
         // Replacing every header leaves only an origin and a form body type, as a plain HTML form
         // post would carry: no key and no callback.
         r.headers = {{"origin", "https://app.example"}, {"content-type", "application/x-www-form-urlencoded"}};
       },
       403},
      {"bad JSON", [](IpcHttpRequest& r) { r.body = "{"; }, 400},
      {"an unknown content type", [](IpcHttpRequest& r) { r.headers["content-type"] = "text/plain"; }, 400},
      {"a body over the limit", [](IpcHttpRequest& r) { r.body_too_large = true; }, 413},
      // The key is judged before the call's other faults, which are then not answered.
      {"a wrong key and bad JSON",
       [](IpcHttpRequest& r) {
         r.headers["velmo-invoke-key"] = "abcdefghij0123456789";
         r.body = "{";
       },
       0},
      {"a wrong key and an unknown content type",
       [](IpcHttpRequest& r) {
         r.headers["velmo-invoke-key"] = "abcdefghij0123456789";
         r.headers["content-type"] = "text/plain";
       },
       0},
      {"a wrong key and a body over the limit",
       [](IpcHttpRequest& r) {
         r.headers["velmo-invoke-key"] = "abcdefghij0123456789";
         r.body_too_large = true;
       },
       0},
  };
  for (const auto& c : cases) {
    auto r = call("run_me");
    c.change(r);
    auto answer = request(std::move(r));
    if (c.status == 0) {
      EXPECT_EQ(answer.delivery, IpcDelivery::Release) << c.name;
    } else {
      EXPECT_EQ(answer.status, c.status) << c.name;
    }
  }
  // Only the accepted call ran.
  EXPECT_EQ(runs_, 1);
}

TEST_F(IpcTest, APreflightIsAnsweredWithoutRunningAnything) {
  auto r = call("run_me");
  r.method = "OPTIONS";
  // An OPTIONS request with only the origin and the header list the browser asks about, as a CORS
  // preflight carries.
  r.headers = {{"origin", "https://app.example"}, {"access-control-request-headers", "velmo-invoke-key"}};
  auto answer = request(std::move(r));
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.headers["Access-Control-Allow-Origin"], "https://app.example");
  EXPECT_EQ(runs_, 0);
}

TEST_F(IpcTest, AnswersByOriginAndGrant) {
  auto ok = request(call("run_me"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"runs":1})");
  EXPECT_EQ(ok.headers["Access-Control-Allow-Origin"], "https://app.example");

  // An application command from a page that is not the application's own.
  auto foreign = call("run_me");
  foreign.headers["origin"] = "https://other.example";
  auto refused = request(std::move(foreign));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"("Command run_me not allowed by ACL")");

  // Granted, but no plugin of that name: the core plugins include "app".
  EXPECT_EQ(request(call("plugin:window|hide")).body, R"("Command plugin:window|hide not allowed by ACL")");
  // The fixture's handler declines this name, so it comes back as not found.
  EXPECT_EQ(request(call("other_command")).body, R"("Command other_command not found")");
  EXPECT_EQ(runs_, 1);
}

TEST_F(IpcTest, AWrongKeyGetsNoAnswerAndOneLineThatShowsNoKey) {
  auto r = call("run_me");
  r.headers["velmo-invoke-key"] = "0123456789abcdefghij";
  EXPECT_EQ(request(std::move(r)).body, "(released)");
  message({{"cmd", "run_me"}, {"callback", 1}, {"error", 2}, {"invokeKey", "wrong"}, {"payload", {}}});
  // No key at all is the same: a frame's message that names the top page's
  // callbacks runs none of them, not even with a refusal.
  message({{"callback", 1}, {"error", 2}});
  message({{"cmd", "run_me"}, {"callback", 1}, {"error", 2}});
  EXPECT_TRUE(scripts().empty());
  EXPECT_EQ(runs_, 0);
  const std::string lines = err_.str();
  // One diagnostic line each for the one request and the three messages.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4);
  // The diagnostics name neither the real key nor the wrong one that was sent.
  EXPECT_THAT(lines, ::testing::Not(HasSubstr(key_)));
  EXPECT_THAT(lines, ::testing::Not(HasSubstr("0123456789abcdefghij")));
}

TEST_F(IpcTest, ACallSentAgainOverTheChannelRunsOnceAndBothRoadsGetItsAnswer) {
  const std::string id = "00ff00ff00ff00ff00ff00ff.7";
  auto r = call("run_me");
  // The velmo-call header gives the call an id; the same id over the channel marks the message as
  // a repeat of this call.
  r.headers["velmo-call"] = id;
  EXPECT_EQ(request(std::move(r)).body, R"({"runs":1})");
  // The page lost that answer (its request was cancelled) and sends it again.
  message({{"cmd", "run_me"},
           {"call", id},
           {"document", "00ff00ff00ff00ff00ff00ff"},
           {"callback", 7},
           {"error", 8},
           {"invokeKey", key_},
           {"payload", nlohmann::json::object()}});
  // The repeat did not run the handler again; the stored answer went to the channel's callback 7
  // instead.
  EXPECT_EQ(runs_, 1);
  // The document id travels as the callback script's third argument.
  EXPECT_THAT(scripts(),
              ElementsAre("window.__VELMO_INTERNALS__&&window.__VELMO_INTERNALS__.runCallback(7,{\"runs\":1},"
                          "\"00ff00ff00ff00ff00ff00ff\")"));
  // Another call id runs again; a malformed one is not remembered.
  message(
      {{"cmd", "run_me"}, {"call", "00ff00ff00ff00ff00ff00ff.9"}, {"callback", 9}, {"error", 10}, {"invokeKey", key_}});
  // An id and document made of quotes and script text are not of the call id's form, so the call
  // runs as a new one and its callback script carries no document argument.
  message({{"cmd", "run_me"},
           {"call", "x'); alert(1); ('"},
           {"document", "'); alert(1); ('"},
           {"callback", 11},
           {"error", 12},
           {"invokeKey", key_}});
  EXPECT_EQ(runs_, 3);
  EXPECT_THAT(scripts().back(), ::testing::EndsWith("runCallback(11,{\"runs\":3})"));
}

TEST_F(IpcTest, ChannelMessagesWithoutCallbacksAreDropped) {
  // None of these is a callable message: no command or callback, a command with no callback, a
  // callback given as a string, and text that is not a JSON object once joined.
  for (std::string rest : {"", R"(,"cmd":"run_me")", R"(,"callback":"1","error":2,"cmd":"run_me")", ",[]"}) {
    handle_ipc_message(*app_, "w", "{\"invokeKey\":\"" + key_ + "\"" + rest + "}", "https://app.example/");
  }
  world_->drain();
  EXPECT_TRUE(scripts().empty());
  EXPECT_EQ(runs_, 0);
}

TEST_F(IpcTest, AChannelAnswerForADocumentThatIsGoneIsDropped) {
  // The slot keeps the call's responder so the test decides when the answer is given, after the
  // page changes.
  auto slow = std::make_shared<std::optional<Responder>>();
  app_->inner()->command_handler = [slow](CommandCall& call) {
    *slow = call.reply;
    return CommandOutcome::Handled;
  };
  message({{"cmd", "slow"}, {"callback", 1}, {"error", 2}, {"invokeKey", key_}});
  ASSERT_TRUE(slow->has_value());
  // A new page commits while the call is open; the answer given after it must not reach the new
  // document.
  world_->fire_page_committed("w");
  (*slow)->resolve(1);
  world_->drain();
  EXPECT_TRUE(scripts().empty());

  // An answer given from a worker before the commit, that reaches the loop
  // after it, is dropped as well.
  message({{"cmd", "slow"}, {"callback", 1}, {"error", 2}, {"invokeKey", key_}});
  // The answer is given on another thread before the commit; it is only queued for the loop, which
  // judges it on the drain after the commit.
  std::thread([&] { (*slow)->resolve(1); }).join();
  world_->fire_page_committed("w");
  world_->drain();
  EXPECT_TRUE(scripts().empty());

  // In the same document the answer arrives.
  message({{"cmd", "slow"}, {"callback", 3}, {"error", 4}, {"invokeKey", key_}});
  (*slow)->resolve(2);
  world_->drain();
  // With no commit between call and answer the callback script is written with the value 2.
  EXPECT_THAT(scripts(), ElementsAre("window.__VELMO_INTERNALS__&&window.__VELMO_INTERNALS__.runCallback(3,2)"));
}

TEST_F(IpcTest, ASchemeAnswerForADocumentThatIsGoneIsLetGoUnanswered) {
  auto slow = std::make_shared<std::optional<Responder>>();
  app_->inner()->command_handler = [slow](CommandCall& call) {
    *slow = call.reply;
    return CommandOutcome::Handled;
  };
  struct Case {
    const char* name;
    int commits;  // between the call and its answer
    std::string body;
  };
  const Case cases[] = {
      {"the asking document is still there", 0, "1"},
      {"the asking document was replaced", 1, "(released)"},
      {"two documents later", 2, "(released)"},
  };
  for (const auto& c : cases) {
    std::vector<IpcHttpResponse> answers;
    handle_ipc_request(*app_, "w", call("slow"), [&](IpcHttpResponse a) { answers.push_back(std::move(a)); });
    world_->drain();
    ASSERT_TRUE(slow->has_value()) << c.name;
    EXPECT_TRUE(answers.empty()) << c.name;
    for (int i = 0; i < c.commits; ++i) world_->fire_page_committed("w");
    // Given from a worker, as slow commands do; judged on the loop.
    std::thread([&] { (*slow)->resolve(1); }).join();
    // Resolving on a worker only queues the answer; nothing is delivered until the loop drains.
    EXPECT_TRUE(answers.empty()) << c.name;
    world_->drain();
    ASSERT_EQ(answers.size(), 1u) << c.name;
    const bool released = answers[0].delivery == IpcDelivery::Release;
    EXPECT_EQ(released ? "(released)" : answers[0].body, c.body) << c.name;
    slow->reset();
  }
}

TEST_F(IpcTest, ALargeChannelMessageIsFetchedOnceAndOnlyFromItsWindow) {
  WindowSpec spec;
  spec.label = "v";
  spec.url = WindowUrl::app_path("y");
  ASSERT_TRUE(app_->build_window(std::move(spec)).ok());
  // A string longer than CHANNEL_PUSH_LIMIT is not pushed inline: each script carries a "fetch" id
  // that the page must request instead.
  const nlohmann::json big = std::string(CHANNEL_PUSH_LIMIT + 1, 'x');
  ASSERT_TRUE(send_channel_message(*app_, "w", 5, 0, big));
  ASSERT_TRUE(send_channel_message(*app_, "w", 5, 1, big));
  world_->drain();
  ASSERT_EQ(scripts().size(), 2u);
  // Reads the digits after "fetch": in a script, so text like "fetch":4096, yields "4096".
  auto fetch_id = [&](const std::string& script) {
    auto from = script.find("\"fetch\":") + 8;
    return script.substr(from, script.find_first_not_of("0123456789", from) - from);
  };
  const std::string first = fetch_id(scripts()[0]);
  const std::string second = fetch_id(scripts()[1]);
  // Not a count anyone could guess from the other.
  EXPECT_NE(first, second);
  // A sum over 1000 rules out small sequential ids such as 0 and 1.
  EXPECT_GT(std::stoull(first) + std::stoull(second), 1000u);

  // Asks for a stored message by id through the channel fetch command, from the given window.
  auto fetch = [&](const std::string& window, const std::string& id) {
    IpcHttpRequest r = call(std::string(bridge::CHANNEL_FETCH_COMMAND));
    r.headers["velmo-channel-id"] = id;
    std::optional<IpcHttpResponse> answer;
    handle_ipc_request(*app_, window, std::move(r), [&](IpcHttpResponse a) { answer = std::move(a); });
    world_->drain();
    return answer.value_or(IpcHttpResponse{0, {}, "(no answer)"}).body;
  };
  // Another window's request does not find it and does not use it up: window w still gets the body
  // once, and a second fetch finds nothing.
  EXPECT_EQ(fetch("v", first), R"("channel message not found")");
  EXPECT_EQ(fetch("w", first), big.dump());
  EXPECT_EQ(fetch("w", first), R"("channel message not found")");
  EXPECT_EQ(fetch("w", second), big.dump());
}

TEST_F(IpcTest, ABodyIsReadOnlyForACallWithTheKeyAndOnlyUpToTheLimit) {
  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string> body;  // nothing: over the limit
    int status;                       // 0: released
    bool read;
  };
  const Case cases[] = {
      {"the key", key_, "{}", 200, true},
      {"a wrong key", "abcdefghij0123456789", "{}", 0, false},
      {"the key, a body over the limit", key_, std::nullopt, 413, true},
      {"a wrong key, a body over the limit", "abcdefghij0123456789", std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    auto r = call("run_me");
    r.body.clear();
    r.headers["velmo-invoke-key"] = c.key;
    bool read = false;
    std::size_t asked = 0;
    // The body is read only through this callback; it records whether it was called and the limit
    // it was given, and returns the case's body, or nothing to stand for over the limit.
    r.read_body = [&](std::size_t limit) {
      read = true;
      asked = limit;
      return c.body;
    };
    auto answer = request(std::move(r));
    // A wrong key is judged from the headers, so its body is never read; with the key the body is
    // read even when it turns out too large.
    EXPECT_EQ(read, c.read) << c.name;
    if (c.read) {
      EXPECT_EQ(asked, IPC_MAX_BODY) << c.name;
    }
    if (c.status == 0) {
      EXPECT_EQ(answer.delivery, IpcDelivery::Release) << c.name;
    } else {
      EXPECT_EQ(answer.status, c.status) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmo
