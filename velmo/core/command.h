// One page command on its way to the code that runs it, and the reply channel
// that answers the page exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmo/bridge/access_checker.h"
#include "velmo/core/shell_app.h"

namespace velmo {

// What the page receives: success with a JSON value or raw bytes, or an error.
struct CommandAnswer {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  std::string body;  // JSON text (Json, Error) or the raw bytes
};

// Answers a page command once. The last copy, going away unanswered, answers
// with an error, so that no call waits for ever.
class Responder {
 public:
  using Sink = std::function<void(CommandAnswer)>;
  Responder() = default;
  Responder(Sink sink, std::string command);

  void resolve(const nlohmann::json& value) const;
  void resolve_bytes(std::string bytes) const;
  void reject(const std::string& message) const;
  // Gives an answer made elsewhere (a copy of another call's).
  void answer(CommandAnswer answer) const { send(std::move(answer)); }
  bool answered() const;
  // The call gets no answer at all (a command that is not ours).
  void discard() const;

 private:
  struct State;
  void send(CommandAnswer answer) const;
  std::shared_ptr<State> state_;
};

// The document a call came from: how many documents its window had committed
// when the call arrived, and the id the page gave itself (empty when it sent
// none). What answers or calls back later goes to that document or nowhere.
struct CallDocument {
  std::uint64_t commit = 0;
  std::string id;
};

struct CommandCall {
  std::string command;                         // the whole command text
  std::string name;                            // for plugin commands the piece after '|', else the whole text
  nlohmann::json args;                         // the arguments object (empty for raw-byte bodies)
  std::string bytes;                           // the raw body of an application/octet-stream call
  std::map<std::string, std::string> headers;  // lower-case names
  std::string window_label;
  std::string webview_label;
  CallDocument document;
  std::vector<bridge::CommandGrant> grants;
  bridge::CommandScopes scopes;
  ShellApp app{nullptr};  // the application the call is made to
  Responder reply;
};

enum class CommandOutcome { Handled, Declined };
using CommandHandler = std::function<CommandOutcome(CommandCall&)>;

}  // namespace velmo
