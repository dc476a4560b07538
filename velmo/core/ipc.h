// The page bridge's native side: from a request of the bridge scheme or a
// message of the script-message channel to a checked, dispatched command and
// its one answer. The roads themselves are velmo/bridge/transport.h.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "velmo/bridge/transport.h"
#include "velmo/core/command.h"
#include "velmo/core/ipc_ledger.h"

namespace velmo {

class ShellApp;

using bridge::HEADER_CALL;
using bridge::HEADER_CALLBACK;
using bridge::HEADER_CHANNEL_ID;
using bridge::HEADER_ERROR;
using bridge::HEADER_INVOKE_KEY;
using bridge::IPC_MAX_BODY;
using bridge::IPC_SCHEME;
inline constexpr std::string_view IPC_MESSAGE_HANDLER = "ipc";
// Channel messages above this are fetched by the page instead of pushed.
inline constexpr std::size_t CHANNEL_PUSH_LIMIT = 8192;

// A request to the bridge scheme, as the engine delivered it.
struct IpcHttpRequest {
  std::string method;
  std::string uri;
  std::map<std::string, std::string> headers;  // lower-case names
  // The body, given at once (`body`, `body_too_large`) or read on demand:
  // `read_body(limit)` gives the body, or nothing when it is over `limit`. It
  // is called only for a call whose head passed, the key first.
  std::string body;
  bool body_too_large = false;
  std::function<std::optional<std::string>(std::size_t limit)> read_body;
};

// Release: finish the engine's request with no answer for the page (a network
// error), so that refused requests do not pile up in the engine.
enum class IpcDelivery { Answer, Release };

struct IpcHttpResponse {
  int status = 200;
  std::map<std::string, std::string> headers;
  std::string body;
  IpcDelivery delivery = IpcDelivery::Answer;
};

// Loop thread. `reply` is called exactly once, from any thread; with
// IpcDelivery::Release for a call whose key is missing or wrong.
void handle_ipc_request(const ShellApp& app, const std::string& window_label, IpcHttpRequest request,
                        std::function<void(IpcHttpResponse)> reply);

// Loop thread: a message of the script-message channel; the page is the web
// view's top-level URI. Answers come back as scripts run in that window, and
// only while the document that asked is still there.
void handle_ipc_message(const ShellApp& app, const std::string& window_label, const std::string& message,
                        const std::string& top_level_uri);

using bridge::callback_script;

// Sends a message to a page channel of the window ("__CHANNEL__:<id>").
// Large messages wait to be fetched, under an id random per message and good
// only for that window.
bool send_channel_message(const ShellApp& app, const std::string& window_label, std::uint64_t channel_id,
                          std::uint64_t index, const nlohmann::json& message);

}  // namespace velmo
