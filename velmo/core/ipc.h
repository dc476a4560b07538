// The page bridge's native side: from a request of the bridge scheme or a
// message of the script-message channel to a checked, dispatched command and
// its one answer.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "velmo/core/command.h"

namespace velmo {

class ShellApp;

inline constexpr std::string_view IPC_SCHEME = "ipc";
inline constexpr std::string_view IPC_MESSAGE_HANDLER = "ipc";
// Bodies above this are refused unread.
inline constexpr std::size_t IPC_MAX_BODY = 64 * 1024 * 1024;
// Channel messages above this are fetched by the page instead of pushed.
inline constexpr std::size_t CHANNEL_PUSH_LIMIT = 8192;

inline constexpr std::string_view HEADER_INVOKE_KEY = "velmo-invoke-key";
inline constexpr std::string_view HEADER_CALLBACK = "velmo-callback";
inline constexpr std::string_view HEADER_ERROR = "velmo-error";
inline constexpr std::string_view HEADER_CHANNEL_ID = "velmo-channel-id";
inline constexpr std::string_view HEADER_CALL = "velmo-call";
// How many calls per application the bridge remembers, and the largest answer
// it keeps to answer a repeat with.
inline constexpr std::size_t CALL_LEDGER_SIZE = 512;
inline constexpr std::size_t CALL_LEDGER_ANSWER_LIMIT = 64 * 1024;

// Calls a page sent, by window and call id: a repeat of a call is not run
// again; it gets the first run's answer.
class CallLedger {
 public:
  // The first time a call id is seen, wraps its responder so that the answer
  // is recorded, and returns true. A repeat is attached to the first run's
  // answer (now, or when it comes) and false is returned: do not run it.
  bool claim(const std::string& window_label, const std::string& call_id, const std::string& command, Responder& reply);

 private:
  struct Entry;
  std::mutex mutex_;
  std::list<std::string> order_;
  std::unordered_map<std::string, std::pair<std::shared_ptr<Entry>, std::list<std::string>::iterator>> entries_;
};

// A request to the bridge scheme, as the engine delivered it.
struct IpcHttpRequest {
  std::string method;
  std::string uri;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool body_too_large = false;
};

struct IpcHttpResponse {
  int status = 200;
  std::map<std::string, std::string> headers;
  std::string body;
};

// Loop thread. `reply` is called at most once, from any thread: not at all for
// a call with a wrong key.
void handle_ipc_request(const ShellApp& app, const std::string& window_label, IpcHttpRequest request,
                        std::function<void(IpcHttpResponse)> reply);

// Loop thread: a message of the script-message channel; the page is the web
// view's top-level URI. Answers come back as scripts run in that window.
void handle_ipc_message(const ShellApp& app, const std::string& window_label, const std::string& message,
                        const std::string& top_level_uri);

// The script that hands a value to a page callback.
// The script that hands a value to a page callback; with a document id, only
// that document takes it.
std::string callback_script(std::uint64_t callback_id, const std::string& json_value,
                            const std::string& document_id = {});

// Sends a message to a page channel of the window ("__CHANNEL__:<id>").
// Large messages wait to be fetched.
bool send_channel_message(const ShellApp& app, const std::string& window_label, std::uint64_t channel_id,
                          std::uint64_t index, const nlohmann::json& message);

}  // namespace velmo
