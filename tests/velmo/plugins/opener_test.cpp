/*
 * Tests the opener plugin's commands against fakes for the system open and the file manager, so
 * nothing leaves the process. OpenerTest builds the plugin with the Opened and Revealed fakes and
 * sends each command through send(), which attaches the scopes a capability would grant and
 * collects every answer in answers_. open_url is checked against its fixed scheme list, the URL
 * scope and the refusal of a chosen program. url_in_scope is checked alone for pattern matching
 * and for deny winning over allow, and reveal_item_in_dir is checked against real files in a
 * temporary folder, answering only when the file manager's callback runs.
 */
#include "velmo/plugins/opener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "velmo/js/scripts.h"

namespace velmo::plugins {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

json url_entry(const char* pattern) {
  // A scope entry is an object with a "url" pattern; entries of any other shape match nothing.
  return json{{"url", pattern}};
}

// The opener's scopes as the capability grants them: the global scope only.
bridge::CommandScopes granted_scopes() {
  bridge::CommandScopes scopes;
  // Only the global scope is filled; the command scope stays empty.
  scopes.global.allow = {url_entry("mailto:*"), url_entry("tel:*"), url_entry("http://*"), url_entry("https://*")};
  return scopes;
}

struct Answers {
  std::vector<CommandAnswer> received;
  // The one answer, or a failure when there were none or several.
  const CommandAnswer& only() const {
    // An empty or repeated answer list fails the test here.
    EXPECT_EQ(received.size(), 1u);
    return received.front();
  }
};

// A fake system open that records what it was given.
struct Opened {
  // Each call records the text to open and the program, which is nullopt when none was chosen.
  std::vector<std::pair<std::string, std::optional<std::string>>> calls;
  // When set, every open still records its call, then returns this message as an error.
  std::optional<std::string> fail;  // the error every open reports
  OpenerPlugin::SystemOpen fake() {
    // The fake captures `this`, so this Opened must outlive the plugin that holds the fake.
    return [this](std::string_view text, const std::optional<std::string>& program) -> Result<void> {
      calls.emplace_back(std::string(text), program);
      if (fail) return Error{*fail};
      return ok();
    };
  }
};

// A fake file manager that keeps what it was asked and the `done` callbacks.
struct Revealed {
  std::vector<std::vector<std::string>> calls;
  // The done callbacks are kept so that the test decides when an answer arrives and which one;
  // clearing them drops them unused.
  std::vector<std::function<void(Result<void>)>> pending;
  OpenerPlugin::RevealItems fake() {
    return [this](std::vector<std::string> paths, std::function<void(Result<void>)> done) {
      calls.push_back(std::move(paths));
      pending.push_back(std::move(done));
    };
  }
};

class OpenerTest : public ::testing::Test {
 protected:
  // opened_ and revealed_ are declared before plugin_, so they are built before it and destroyed
  // after it, which keeps the captured `this` pointers valid.
  OpenerTest() : plugin_(opened_.fake(), revealed_.fake()) {}

  // The outcome says only whether the plugin took the command; for reveal_item_in_dir the answer
  // can arrive later.
  CommandOutcome send(const std::string& name, json args, bridge::CommandScopes scopes = granted_scopes()) {
    CommandCall call;
    call.command = "plugin:opener|" + name;
    call.name = name;
    call.args = std::move(args);
    call.scopes = std::move(scopes);
    call.reply = Responder([this](CommandAnswer a) { answers_.received.push_back(std::move(a)); }, call.command);
    return plugin_.handle_command(call);
  }

  Opened opened_;
  Revealed revealed_;
  OpenerPlugin plugin_;
  Answers answers_;
};

std::string error_text(const CommandAnswer& answer) {
  // An error body is a JSON string; any other answer yields an empty text, so the error matchers
  // fail on it.
  return answer.kind == CommandAnswer::Kind::Error ? json::parse(answer.body).get<std::string>() : std::string();
}
MATCHER_P(IsError, text, "") {
  return arg.kind == CommandAnswer::Kind::Error && error_text(arg) == text;
}
MATCHER_P(IsErrorWith, part, "") {
  return arg.kind == CommandAnswer::Kind::Error && error_text(arg).find(part) != std::string::npos;
}
MATCHER(IsNull, "") {
  // Success is an answer of kind Json whose body is exactly the text "null".
  return arg.kind == CommandAnswer::Kind::Json && arg.body == "null";
}

// ---- open_url ----

struct OpenUrlCase {
  const char* what;
  json args;
  const char* opened;  // the text handed to the system, or null
  const char* error;   // a part of the refusal, or null
};

TEST_F(OpenerTest, OpenUrlTable) {
  const OpenUrlCase cases[] = {
      {"https", {{"url", "https://example.org/a?b#c"}}, "https://example.org/a?b#c", nullptr},
      {"http", {{"url", "http://kalvoren.test/x"}}, "http://kalvoren.test/x", nullptr},
      {"mail", {{"url", "mailto:someone@example.org?subject=Hi"}}, "mailto:someone@example.org?subject=Hi", nullptr},
      {"telephone", {{"url", "tel:+4930123"}}, "tel:+4930123", nullptr},
      // The parser's text is what opens (and what the scope sees).
      {"capitals", {{"url", "HTTPS://Example.ORG"}}, "https://example.org/", nullptr},
      {"spaces and controls", {{"url", " https://example.org/a b\t"}}, "https://example.org/a%20b", nullptr},
      {"null program", {{"url", "https://example.org/"}, {"with", nullptr}}, "https://example.org/", nullptr},
      // Schemes outside the four never reach the system.
      {"file", {{"url", "file:///etc/passwd"}}, nullptr, "only http, https, mailto and tel URLs are opened"},
      {"javascript", {{"url", "javascript:alert(1)"}}, nullptr, "only http, https, mailto and tel"},
      {"data", {{"url", "data:text/html,<b>x</b>"}}, nullptr, "only http, https, mailto and tel"},
      {"blob", {{"url", "blob:https://example.org/5c1d"}}, nullptr, "only http, https, mailto and tel"},
      {"about", {{"url", "about:blank"}}, nullptr, "only http, https, mailto and tel"},
      {"ftp", {{"url", "ftp://example.org/f"}}, nullptr, "only http, https, mailto and tel"},
      {"application scheme", {{"url", "kalvoren://orders/1"}}, nullptr, "only http, https, mailto and tel"},
      {"desktop file scheme", {{"url", "x-exec:/bin/sh"}}, nullptr, "only http, https, mailto and tel"},
      // The program is never the page's to choose.
      {"a shell as program",
       {{"url", "https://example.org/"}, {"with", "/bin/sh"}},
       nullptr,
       "invalid args `with` for command `open_url`: choosing the program is not allowed"},
      {"a browser as program", {{"url", "https://example.org/"}, {"with", "firefox"}}, nullptr, "`with`"},
      {"a program that is not a text", {{"url", "https://example.org/"}, {"with", 1}}, nullptr, "`with`"},
      {"not a URL",
       {{"url", "example.org/a"}},
       nullptr,
       "invalid args `url` for command `open_url`: \"example.org/a\" is not a valid URL"},
      {"no url", json::object(), nullptr, "invalid args `url` for command `open_url`: missing required key"},
      {"url not a text", {{"url", 5}}, nullptr, "invalid args `url` for command `open_url`: expected a string"},
      {"arguments not an object", json::array({"https://example.org/"}), nullptr, "expected an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    opened_.calls.clear();
    answers_.received.clear();
    // Refusals are handled too: every case ends with an answer, never with a decline.
    EXPECT_EQ(send("open_url", c.args), CommandOutcome::Handled);
    if (c.opened != nullptr) {
      // The program is always nullopt, because a chosen program is refused before anything opens.
      EXPECT_THAT(opened_.calls, ElementsAre(std::make_pair(std::string(c.opened), std::optional<std::string>())));
      EXPECT_THAT(answers_.only(), IsNull());
    } else {
      EXPECT_TRUE(opened_.calls.empty());
      EXPECT_THAT(answers_.only(), IsErrorWith(c.error));
    }
  }
}

TEST_F(OpenerTest, OpenUrlRefusalNamesTheUrl) {
  send("open_url", {{"url", "file:///etc/passwd"}});
  // The full refusal names the URL as the page gave it, followed by the scheme rule.
  EXPECT_THAT(answers_.only(), IsError("url file:///etc/passwd is not allowed: only http, https, mailto and tel URLs "
                                       "are opened"));
}

// The scope decides among the four schemes; a wider scope does not widen them.
TEST_F(OpenerTest, OpenUrlFollowsTheScope) {
  struct Case {
    const char* what;
    std::vector<json> command_allow, global_allow, global_deny;
    const char* url;
    bool opens;
  };
  const Case cases[] = {
      {"no scope at all", {}, {}, {}, "https://example.org/", false},
      {"mail only", {}, {url_entry("mailto:*")}, {}, "https://example.org/", false},
      {"mail only, a mail link", {}, {url_entry("mailto:*")}, {}, "mailto:a@example.org", true},
      {"the command's own scope", {url_entry("https://*")}, {}, {}, "https://example.org/", true},
      {"one host", {}, {url_entry("https://example.org/*")}, {}, "https://example.org.evil.example/", false},
      {"denied host",
       {},
       {url_entry("https://*")},
       {url_entry("https://evil.example/*")},
       "https://evil.example/x",
       false},
      {"other host than the denied one",
       {},
       {url_entry("https://*")},
       {url_entry("https://evil.example/*")},
       "https://good.example/x",
       true},
      {"everything allowed, a file", {}, {url_entry("*")}, {}, "file:///etc/passwd", false},
      {"everything allowed, a custom scheme", {}, {url_entry("*")}, {}, "kalvoren://x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    opened_.calls.clear();
    answers_.received.clear();
    bridge::CommandScopes scopes;
    scopes.command.allow = c.command_allow;
    scopes.global.allow = c.global_allow;
    scopes.global.deny = c.global_deny;
    send("open_url", {{"url", c.url}}, scopes);
    EXPECT_EQ(opened_.calls.size(), c.opens ? 1u : 0u);
    if (c.opens) {
      EXPECT_THAT(answers_.only(), IsNull());
    } else {
      EXPECT_EQ(answers_.only().kind, CommandAnswer::Kind::Error);
    }
  }
  answers_.received.clear();
  // Empty scopes give their own message, distinct from the scheme refusal.
  send("open_url", {{"url", "https://example.org/"}}, bridge::CommandScopes{});
  EXPECT_THAT(answers_.only(), IsError("url https://example.org/ is not allowed by the opener's URL scope"));
}

TEST_F(OpenerTest, AFailedSystemOpenIsTheAnswer) {
  opened_.fail = "no handler for the URL";
  send("open_url", {{"url", "tel:+4930123"}});
  EXPECT_EQ(opened_.calls.size(), 1u);
  EXPECT_THAT(answers_.only(), IsError("no handler for the URL"));
}

// '*' matches any run of characters, including none, and the whole URL must match: "a*b*c" fails
// on "aXcb" because the text does not end in 'c', and "https:/" lacks the pattern's second '/'.
TEST(UrlInScope, PatternTable) {
  struct Case {
    json entry;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {url_entry("https://*"), "https://example.org/", true},
      {url_entry("https://*"), "http://example.org/", false},
      {url_entry("https://*"), "https:/", false},
      {url_entry("mailto:*"), "mailto:", true},
      {url_entry("mailto:*"), "xmailto:a", false},
      {url_entry("https://*.example.org/*"), "https://a.b.example.org/x", true},
      {url_entry("https://*.example.org/*"), "https://example.org/x", false},
      {url_entry("https://example.org/"), "https://example.org/", true},
      {url_entry("https://example.org/"), "https://example.org/x", false},
      {url_entry("a*b*c"), "aXbYbZc", true},
      {url_entry("a*b*c"), "aXcb", false},
      {url_entry("*"), "", true},
      // '?' and '[' are ordinary characters.
      {url_entry("http://?"), "http://a", false},
      {url_entry("http://?"), "http://?", true},
      {url_entry("http://[a]"), "http://a", false},
      // Case counts: the URL parser has already lower-cased what is case-free.
      {url_entry("HTTPS://*"), "https://example.org/", false},
      // Entries of another shape match nothing.
      {json("https://*"), "https://example.org/", false},
      {json{{"path", "https://*"}}, "https://example.org/", false},
      {json{{"url", 5}}, "https://example.org/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.dump() + " " + c.url);
    bridge::CommandScopes scopes;
    scopes.global.allow = {c.entry};
    // Each entry is tried alone, in the global allow list.
    EXPECT_EQ(url_in_scope(c.url, scopes), c.matches);
  }
}

// A deny entry in either scope beats an allow entry in either scope.
TEST(UrlInScope, DenyWinsOverAllowWhereverEitherStands) {
  bridge::CommandScopes scopes;
  scopes.command.allow = {url_entry("https://*")};
  scopes.global.deny = {url_entry("https://evil.example/*")};
  EXPECT_FALSE(url_in_scope("https://evil.example/a", scopes));
  EXPECT_TRUE(url_in_scope("https://good.example/a", scopes));
  scopes = {};
  scopes.global.allow = {url_entry("https://*")};
  scopes.command.deny = {url_entry("*")};
  EXPECT_FALSE(url_in_scope("https://good.example/a", scopes));
}

// ---- reveal_item_in_dir ----

class RevealTest : public OpenerTest {
 protected:
  void SetUp() override {
    // A folder of its own: the tests run in parallel processes.
    std::string pattern = (std::filesystem::temp_directory_path() / "opener-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is
    // passed.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "folder");
    // A one-byte file and a folder give both kinds of existing path.
    std::ofstream(dir_ / "file.txt") << "x";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string at(const std::string& relative) const { return (dir_ / relative).string(); }

  std::filesystem::path dir_;
};

TEST_F(RevealTest, ExistingAbsolutePathsGoToTheFileManagerAndTheAnswerWaitsForIt) {
  // A trailing slash and a ".." step are resolved, so three given paths become file, folder and
  // the same file again; the duplicate is passed on as it is.
  send("reveal_item_in_dir", {{"paths", {at("file.txt"), at("folder/"), at("folder/../file.txt")}}});
  ASSERT_EQ(revealed_.calls.size(), 1u);
  EXPECT_THAT(revealed_.calls[0], ElementsAre(at("file.txt"), at("folder"), at("file.txt")));
  // No answer exists until the file manager calls back.
  EXPECT_TRUE(answers_.received.empty());
  revealed_.pending[0](ok());
  EXPECT_THAT(answers_.only(), IsNull());
}

TEST_F(RevealTest, TheFileManagersFailureIsTheAnswer) {
  send("reveal_item_in_dir", {{"paths", {at("file.txt")}}});
  revealed_.pending.at(0)(Error{"the folder could not be opened"});
  EXPECT_THAT(answers_.only(), IsError("the folder could not be opened"));
}

TEST_F(RevealTest, ACallbackDroppedUnusedStillAnswersOnce) {
  send("reveal_item_in_dir", {{"paths", {at("file.txt")}}});
  // Dropping the stored callback without calling it still produces exactly one error answer.
  revealed_.pending.clear();
  EXPECT_THAT(answers_.only(), IsErrorWith("gave no answer"));
}

TEST_F(RevealTest, BadPathsAreRefusedBeforeTheFileManager) {
  struct Case {
    const char* what;
    json args;
    std::string error;
  };
  // The URL case fails as not absolute, even though it names an existing file.
  const Case cases[] = {
      {"relative", {{"paths", {"file.txt"}}}, "\"file.txt\" is not an absolute path"},
      {"missing", {{"paths", {at("gone.txt")}}}, "path \"" + at("gone.txt") + "\" does not exist"},
      {"one of two missing", {{"paths", {at("file.txt"), at("gone.txt")}}}, "does not exist"},
      {"empty list", {{"paths", json::array()}}, "expected a non-empty list of absolute paths"},
      {"a text", {{"paths", at("file.txt")}}, "expected a non-empty list of absolute paths"},
      {"a number among them", {{"paths", {at("file.txt"), 1}}}, "expected a non-empty list of absolute paths"},
      {"no paths", json::object(), "missing required key"},
      {"a URL", {{"paths", {"file://" + at("file.txt")}}}, "is not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answers_.received.clear();
    EXPECT_EQ(send("reveal_item_in_dir", c.args), CommandOutcome::Handled);
    EXPECT_THAT(answers_.only(), IsErrorWith(c.error));
  }
  // No bad list reached the file manager, even when some of its paths were valid.
  EXPECT_TRUE(revealed_.calls.empty());
}

// ---- the rest ----

TEST_F(OpenerTest, OpenPathIsRefusedAndOpensNothing) {
  EXPECT_EQ(send("open_path", {{"path", "/bin/sh"}}), CommandOutcome::Handled);
  // open_path is handled but always refused, whatever path is given.
  EXPECT_THAT(answers_.only(), IsError("Command open_path is not allowed: the opener opens no path that a page names"));
  EXPECT_TRUE(opened_.calls.empty());
  EXPECT_TRUE(revealed_.calls.empty());
}

TEST_F(OpenerTest, OtherCommandsAreDeclined) {
  // Unknown names, including one that differs from "open_url" only in case, are declined and left
  // to the bridge.
  EXPECT_EQ(send("open", {{"url", "https://example.org/"}}), CommandOutcome::Declined);
  EXPECT_EQ(send("Open_url", {{"url", "https://example.org/"}}), CommandOutcome::Declined);
  EXPECT_TRUE(opened_.calls.empty());
}

TEST_F(OpenerTest, ItsPageScriptIsTheClickScriptForTheMainFrame) {
  const auto scripts = plugin_.page_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  // The plugin installs exactly one script, limited to the main frame, and that script sends
  // open_url.
  EXPECT_EQ(scripts[0].source, js::opener_click_script());
  EXPECT_EQ(scripts[0].frames, ScriptFrames::MainFrameOnly);
  EXPECT_THAT(scripts[0].source, HasSubstr("plugin:opener|open_url"));
}

}  // namespace
}  // namespace velmo::plugins
