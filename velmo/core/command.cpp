/*
 * Implements the once-only reply channel. Every copy of a Responder shares one State, and its
 * mutex-guarded answered flag lets only the first answer or discard through. When the last copy
 * goes unanswered, the sink gets an error instead. Answers are JSON text or raw bytes, and the
 * sink is called outside the lock.
 */
#include "velmo/core/command.h"

#include <mutex>

namespace velmo {

struct Responder::State {
  Sink sink;
  std::string command;
  std::mutex mutex;
  bool answered = false;

  // Runs when the last Responder copy lets go of the state; an unanswered call with a sink gets a
  // JSON string error such as "command foo gave no answer".
  ~State() {
    if (!answered && sink) {
      sink({CommandAnswer::Kind::Error, nlohmann::json("command " + command + " gave no answer").dump()});
    }
  }
};

Responder::Responder(Sink sink, std::string command) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->command = std::move(command);
}

void Responder::send(CommandAnswer answer) const {
  // A default-constructed Responder has no state and ignores every answer.
  if (!state_) return;
  Sink sink;
  {
    std::lock_guard lock(state_->mutex);
    // Only the first answer passes; every later one is dropped without a word.
    if (state_->answered) return;
    state_->answered = true;
    // The sink is copied so it is called after the lock is released, with no mutex held.
    sink = state_->sink;
  }
  if (sink) sink(std::move(answer));
}

void Responder::resolve(const nlohmann::json& value) const {
  // Compact output; invalid UTF-8 in strings is replaced instead of raising an exception.
  send({CommandAnswer::Kind::Json, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}
void Responder::resolve_bytes(std::string bytes) const {
  send({CommandAnswer::Kind::Bytes, std::move(bytes)});
}
void Responder::reject(const std::string& message) const {
  send({CommandAnswer::Kind::Error,
        nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

// Marks the call answered without calling the sink, which also stops the destructor's error reply.
void Responder::discard() const {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->answered = true;
}

bool Responder::answered() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

}  // namespace velmo
