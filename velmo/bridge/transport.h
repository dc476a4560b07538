// The bridge's two roads as plain functions: a request of the bridge scheme or
// a message of the script-message channel in, a call (or the reason there is
// none) out; and an answer out as the road gives it back. Nothing here runs a
// command, touches a window or writes a line: the caller does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace velmo::bridge {

inline constexpr std::string_view IPC_SCHEME = "ipc";
// Bodies above this are refused unread.
inline constexpr std::size_t IPC_MAX_BODY = 16 * 1024 * 1024;
// Channel messages above this many bytes are dropped unparsed.
inline constexpr std::size_t CHANNEL_MESSAGE_LIMIT = 16 * 1024 * 1024;

inline constexpr std::string_view HEADER_INVOKE_KEY = "velmo-invoke-key";
inline constexpr std::string_view HEADER_CALLBACK = "velmo-callback";
inline constexpr std::string_view HEADER_ERROR = "velmo-error";
inline constexpr std::string_view HEADER_CHANNEL_ID = "velmo-channel-id";
inline constexpr std::string_view HEADER_CALL = "velmo-call";

// A channel message opens with the key, so that it is judged before a byte of
// the rest is read: {"invokeKey":"<key>",...
inline constexpr std::string_view CHANNEL_KEY_OPENING = "{\"invokeKey\":\"";

using Headers = std::map<std::string, std::string>;  // lower-case names

// A command as the page sent it, whichever road it took.
struct PageCall {
  std::string command;
  std::string call_id;   // empty when the page sent none (or a malformed one)
  std::string document;  // the sending document's id; empty when unknown
  nlohmann::json args = nlohmann::json::object();
  std::string bytes;
  Headers headers;
  std::string page;  // the page URL the call is judged by
};

struct HttpAnswer {
  int status = 200;
  Headers headers;
  std::string body;
};

// What the scheme road does with a request once its head has been read.
enum class HeadVerdict {
  Answer,    // answer `answer` now; the body is never read
  Drop,      // the key is missing or wrong: no answer, one line
  ReadBody,  // a call: read the body (up to IPC_MAX_BODY) and go on
};

struct SchemeHead {
  std::string method;
  std::string uri;
  Headers headers;
};

struct HeadJudgement {
  HeadVerdict verdict = HeadVerdict::Answer;
  HttpAnswer answer;  // for Answer
};

// The head alone, in order: preflight, the envelope (a POST with an Origin and
// the bridge's three headers), the key, the command in the path, the content
// type.
HeadJudgement judge_scheme_head(const SchemeHead& head, std::string_view invoke_key);

enum class BodySize { Within, TooLarge };

// A head that judge_scheme_head let through, with its body: the call, or the
// answer that refuses it.
std::variant<PageCall, HttpAnswer> scheme_call(SchemeHead head, std::string body, BodySize size);

enum class AnswerKind { Json, Bytes, Error };

// The scheme road's answer to a call from `origin`.
HttpAnswer scheme_answer(AnswerKind kind, std::string body, const std::string& origin);

// A channel message whose key is missing or wrong, oversized, or that is not a
// message of the bridge.
enum class ChannelDrop { KeyMismatch, TooLarge, Malformed };

// A message with the right key whose call is refused before it runs.
struct ChannelRefusal {
  std::uint64_t error = 0;
  std::string message;
  std::string document;  // the sending document's id; empty when unknown
};

struct ChannelCall {
  PageCall call;
  std::uint64_t callback = 0;
  std::uint64_t error = 0;
};

using ChannelReading = std::variant<ChannelCall, ChannelRefusal, ChannelDrop>;

// In order: the size, the key (without parsing), then the rest.
ChannelReading read_channel_message(std::string_view message, std::string_view invoke_key, std::string page);

// The script that hands a value to a page callback; with a document id, only
// that document takes it.
std::string callback_script(std::uint64_t callback_id, const std::string& json_value,
                            const std::string& document_id = {});

// The channel road's answer: the script to run in the calling document.
std::string channel_answer_script(const ChannelCall& call, AnswerKind kind, const std::string& body);

// "<document id>.<callback number>", both as the page bridge writes them.
bool valid_call_id(std::string_view id);
bool valid_document_id(std::string_view id);

}  // namespace velmo::bridge
