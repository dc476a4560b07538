// The two roads as tables: a well-formed call, each malformed field, oversized
// input, and the key missing or wrong in each place it can be.
#include "velmo/bridge/transport.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmo::bridge {
namespace {

// Twenty characters. The wrong-key cases change its last character, cut it to 19, or add one
// character, so only an exact match passes.
const std::string KEY = "abcdefghij0123456789";

// A well-formed call. The percent-encoded path decodes to "plugin:app|version", and the call id
// "00ff.1" gives document "00ff", the part before the dot.
SchemeHead call_head() {
  return {"POST",
          "ipc://localhost/plugin%3Aapp%7Cversion",
          {{"origin", "https://app.example"},
           {"content-type", "application/json"},
           {"velmo-invoke-key", KEY},
           {"velmo-callback", "1"},
           {"velmo-error", "2"},
           {"velmo-call", "00ff.1"}}};
}

// Verdicts in the order judged. OPTIONS gets 204, and any other non-POST method gets 403. A
// missing Origin or key header gets 403. A key that is present but not exact is dropped with no
// answer. After that, missing callback or error headers get 403, and a bad URI or content type
// gets 400.
TEST(SchemeHeadTest, TheKeyIsJudgedRightAfterTheEnvelope) {
  struct Case {
    const char* name;
    std::function<void(SchemeHead&)> change;
    HeadVerdict verdict;
    int status;  // for Answer
  };
  const Case cases[] = {
      {"a call", [](SchemeHead&) {}, HeadVerdict::ReadBody, 0},
      {"a preflight", [](SchemeHead& h) { h.method = "OPTIONS"; }, HeadVerdict::Answer, 204},
      {"a GET", [](SchemeHead& h) { h.method = "GET"; }, HeadVerdict::Answer, 403},
      {"no Origin", [](SchemeHead& h) { h.headers.erase("origin"); }, HeadVerdict::Answer, 403},
      {"no key header: not the bridge's envelope", [](SchemeHead& h) { h.headers.erase("velmo-invoke-key"); },
       HeadVerdict::Answer, 403},
      {"an empty key", [](SchemeHead& h) { h.headers["velmo-invoke-key"] = ""; }, HeadVerdict::Drop, 0},
      {"a wrong key", [](SchemeHead& h) { h.headers["velmo-invoke-key"] = "abcdefghij012345678X"; }, HeadVerdict::Drop,
       0},
      {"the key with more behind it", [](SchemeHead& h) { h.headers["velmo-invoke-key"] = KEY + "0"; },
       HeadVerdict::Drop, 0},
      {"the key's start", [](SchemeHead& h) { h.headers["velmo-invoke-key"] = KEY.substr(0, 19); }, HeadVerdict::Drop,
       0},
      // The key is judged before everything the page could use to learn
      // something: no other fault of the call is answered without it.
      {"wrong key, no command",
       [](SchemeHead& h) {
         h.headers["velmo-invoke-key"] = "x";
         h.uri = "ipc://localhost/";
       },
       HeadVerdict::Drop, 0},
      {"wrong key, unknown content type",
       [](SchemeHead& h) {
         h.headers["velmo-invoke-key"] = "x";
         h.headers["content-type"] = "text/plain";
       },
       HeadVerdict::Drop, 0},
      {"no callback header", [](SchemeHead& h) { h.headers.erase("velmo-callback"); }, HeadVerdict::Answer, 403},
      {"no error header", [](SchemeHead& h) { h.headers.erase("velmo-error"); }, HeadVerdict::Answer, 403},
      {"no command", [](SchemeHead& h) { h.uri = "ipc://localhost/"; }, HeadVerdict::Answer, 400},
      {"another scheme", [](SchemeHead& h) { h.uri = "https://localhost/x"; }, HeadVerdict::Answer, 400},
      {"an unknown content type", [](SchemeHead& h) { h.headers["content-type"] = "text/plain"; }, HeadVerdict::Answer,
       400},
      {"raw bytes", [](SchemeHead& h) { h.headers["content-type"] = "application/octet-stream"; },
       HeadVerdict::ReadBody, 0},
      {"JSON with a charset", [](SchemeHead& h) { h.headers["content-type"] = "application/json;charset=UTF-8"; },
       HeadVerdict::ReadBody, 0},
  };
  for (const auto& c : cases) {
    auto head = call_head();
    c.change(head);
    // The expected key is passed in, so a mismatch is judged here, before any body is read.
    auto judged = judge_scheme_head(head, KEY);
    EXPECT_EQ(judged.verdict, c.verdict) << c.name;
    if (c.verdict == HeadVerdict::Answer) {
      EXPECT_EQ(judged.answer.status, c.status) << c.name;
    }
  }
}

// The body is parsed by content type. With no content type only an empty body is accepted, and
// TooLarge gives 413. Every error answer echoes the call's Origin in Access-Control-Allow-Origin.
TEST(SchemeCallTest, BodiesByContentTypeAndSize) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    BodySize size;
    int status;  // 0: a call
  };
  const Case cases[] = {
      {"JSON", "application/json", R"({"a":1})", BodySize::Within, 0},
      {"bad JSON", "application/json", "{", BodySize::Within, 400},
      {"raw bytes", "application/octet-stream", std::string("\0\1\2", 3), BodySize::Within, 0},
      {"no type, no body", "", "", BodySize::Within, 0},
      {"no type, a body", "", "x", BodySize::Within, 400},
      {"over the limit", "application/json", "", BodySize::TooLarge, 413},
  };
  for (const auto& c : cases) {
    auto head = call_head();
    if (c.content_type.empty()) {
      head.headers.erase("content-type");
    } else {
      head.headers["content-type"] = c.content_type;
    }
    // The size verdict comes from the caller rather than the body, so the over-limit row sends an
    // empty body.
    auto read = scheme_call(head, c.body, c.size);
    if (c.status == 0) {
      ASSERT_TRUE(std::holds_alternative<PageCall>(read)) << c.name;
      const auto& call = std::get<PageCall>(read);
      EXPECT_EQ(call.command, "plugin:app|version") << c.name;
      EXPECT_EQ(call.page, "https://app.example") << c.name;
      EXPECT_EQ(call.call_id, "00ff.1") << c.name;
      // The document is the call id up to its dot.
      EXPECT_EQ(call.document, "00ff") << c.name;
      if (c.content_type == "application/octet-stream") {
        EXPECT_EQ(call.bytes, c.body) << c.name;
      }
      if (c.content_type == "application/json") {
        EXPECT_EQ(call.args, nlohmann::json({{"a", 1}})) << c.name;
      }
    } else {
      ASSERT_TRUE(std::holds_alternative<HttpAnswer>(read)) << c.name;
      EXPECT_EQ(std::get<HttpAnswer>(read).status, c.status) << c.name;
      EXPECT_EQ(std::get<HttpAnswer>(read).headers["Access-Control-Allow-Origin"], "https://app.example") << c.name;
    }
  }
}

// Json and Bytes answer 200 and Error answers 400; the body is passed through unchanged.
TEST(SchemeAnswerTest, StatusAndTypeByKind) {
  struct Case {
    AnswerKind kind;
    int status;
    const char* type;
  };
  for (const auto& c :
       {Case{AnswerKind::Json, 200, "application/json"}, Case{AnswerKind::Bytes, 200, "application/octet-stream"},
        Case{AnswerKind::Error, 400, "application/json"}}) {
    auto a = scheme_answer(c.kind, "body", "https://app.example");
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.headers["Content-Type"], c.type);
    EXPECT_EQ(a.headers["Access-Control-Allow-Origin"], "https://app.example");
    EXPECT_EQ(a.body, "body");
  }
}

// Puts invokeKey first as the channel requires. rest must start with a comma: message("k",
// ",\"a\":1") gives {"invokeKey":"k","a":1}.
std::string message(const std::string& key, const std::string& rest) {
  return R"({"invokeKey":")" + key + "\"" + rest + "}";
}

// The options headers are lower-cased and non-string values are dropped, so "X-One":"1" is kept as
// "x-one" and "two":2 is lost.
TEST(ChannelMessageTest, KeyFirstThenTheRest) {
  const std::string good = R"(,"cmd":"run","call":"00ff.3","document":"00ff","callback":3,"error":4,)"
                           R"("payload":{"a":1},"options":{"headers":{"X-One":"1","two":2}})";
  struct Case {
    const char* name;
    std::string text;
    std::optional<ChannelDrop> drop;
    bool refused;
  };
  // The key must be the first member, with no whitespace before it, and must match exactly;
  // otherwise the message is dropped as KeyMismatch before anything else is parsed. After a good
  // key, bad JSON or missing or non-numeric callbacks are dropped as Malformed. A missing command
  // or a byte out of 0–255 such as 256 is refused to error callback 4.
  const Case cases[] = {
      {"a call", message(KEY, good), std::nullopt, false},
      {"no key", R"({"cmd":"run","callback":3,"error":4})", ChannelDrop::KeyMismatch, false},
      {"the key last, as an old page sends it", R"({"cmd":"run","callback":3,"error":4,"invokeKey":")" + KEY + "\"}",
       ChannelDrop::KeyMismatch, false},
      {"a wrong key", message("abcdefghij012345678X", good), ChannelDrop::KeyMismatch, false},
      {"the key's start", message(KEY.substr(0, 19), good), ChannelDrop::KeyMismatch, false},
      {"the key with more behind it", message(KEY + "0", good), ChannelDrop::KeyMismatch, false},
      {"a key with whitespace before it", R"({ "invokeKey":")" + KEY + "\"" + good + "}", ChannelDrop::KeyMismatch,
       false},
      // No fault behind a wrong key is answered: the frame that sent it learns
      // nothing and runs nothing.
      {"a wrong key and no command", message("x", R"(,"callback":3,"error":4)"), ChannelDrop::KeyMismatch, false},
      {"a wrong key and no JSON", R"({"invokeKey":"x"{{{)", ChannelDrop::KeyMismatch, false},
      {"empty", "", ChannelDrop::KeyMismatch, false},
      {"not JSON behind the key", message(KEY, ",{"), ChannelDrop::Malformed, false},
      {"no callbacks", message(KEY, R"(,"cmd":"run")"), ChannelDrop::Malformed, false},
      {"a callback as text", message(KEY, R"(,"cmd":"run","callback":"3","error":4)"), ChannelDrop::Malformed, false},
      {"no command", message(KEY, R"(,"callback":3,"error":4)"), std::nullopt, true},
      {"bytes that are not bytes", message(KEY, R"(,"cmd":"run","callback":3,"error":4,"payload":{"__bytes__":[256]})"),
       std::nullopt, true},
      {"over the limit", message(KEY, good + std::string(CHANNEL_MESSAGE_LIMIT, ' ')), ChannelDrop::TooLarge, false},
  };
  for (const auto& c : cases) {
    // The third argument becomes call.page.
    auto read = read_channel_message(c.text, KEY, "https://app.example/");
    if (c.drop) {
      ASSERT_TRUE(std::holds_alternative<ChannelDrop>(read)) << c.name;
      EXPECT_EQ(std::get<ChannelDrop>(read), *c.drop) << c.name;
    } else if (c.refused) {
      ASSERT_TRUE(std::holds_alternative<ChannelRefusal>(read)) << c.name;
      EXPECT_EQ(std::get<ChannelRefusal>(read).error, 4u) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<ChannelCall>(read)) << c.name;
    }
  }
  // A refusal goes to the document that sent the message, and only to it.
  auto refused = read_channel_message(message(KEY, R"(,"document":"00ff","callback":3,"error":4)"), KEY, "");
  ASSERT_TRUE(std::holds_alternative<ChannelRefusal>(refused));
  EXPECT_EQ(std::get<ChannelRefusal>(refused).document, "00ff");

  auto read = read_channel_message(message(KEY, good), KEY, "https://app.example/");
  const auto& call = std::get<ChannelCall>(read);
  EXPECT_EQ(call.callback, 3u);
  EXPECT_EQ(call.error, 4u);
  EXPECT_EQ(call.call.command, "run");
  EXPECT_EQ(call.call.call_id, "00ff.3");
  EXPECT_EQ(call.call.document, "00ff");
  EXPECT_EQ(call.call.args, nlohmann::json({{"a", 1}}));
  EXPECT_EQ(call.call.headers, (Headers{{"x-one", "1"}}));
  EXPECT_EQ(call.call.page, "https://app.example/");
}

TEST(ChannelAnswerTest, ScriptsGoToTheAskingDocumentOnly) {
  ChannelCall call;
  call.callback = 3;
  call.error = 4;
  call.call.document = "00ff";
  // Json and Error bodies go into the script as raw JavaScript arguments, with callback 3 for a
  // value and 4 for an error. The document id follows as a quoted string.
  EXPECT_EQ(channel_answer_script(call, AnswerKind::Json, "1"),
            "window.__VELMO_INTERNALS__&&window.__VELMO_INTERNALS__.runCallback(3,1,\"00ff\")");
  EXPECT_EQ(channel_answer_script(call, AnswerKind::Error, "\"no\""),
            "window.__VELMO_INTERNALS__&&window.__VELMO_INTERNALS__.runCallback(4,\"no\",\"00ff\")");
  // Bytes become a "__bytes__" array of unsigned values, so 0x01 and 0xff give [1,255].
  EXPECT_EQ(channel_answer_script(call, AnswerKind::Bytes, std::string("\x01\xff", 2)),
            "window.__VELMO_INTERNALS__&&window.__VELMO_INTERNALS__.runCallback(3,{\"__bytes__\":[1,255]},\"00ff\")");
  // A document id that is not plain hexadecimal never goes into a script.
  call.call.document = "\");alert(1);(\"";
  // The document id is left out entirely, so no receiving document is named.
  EXPECT_EQ(channel_answer_script(call, AnswerKind::Json, "1"),
            "window.__VELMO_INTERNALS__&&window.__VELMO_INTERNALS__.runCallback(3,1)");
}

}  // namespace
}  // namespace velmo::bridge
