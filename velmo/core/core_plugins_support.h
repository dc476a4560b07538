// What the core modules' commands share: reading a command's arguments,
// answering it once, finding the window it is about.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmo/core/command.h"
#include "velmo/support/result.h"

namespace velmo {

struct WindowInner;

namespace core_plugins {

// The arguments object of a call, read key by key. A key that is absent or
// null counts as not given.
class Args {
 public:
  // Fails when the arguments are neither an object nor absent.
  static Result<Args> of(const CommandCall& call);

  bool has(std::string_view key) const;
  const nlohmann::json* find(std::string_view key) const;

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  // A whole number from 0 up to `max`.
  Result<std::uint64_t> whole_number(std::string_view key, std::uint64_t max = UINT64_MAX) const;
  Result<double> number(std::string_view key) const;
  // A list of numbers from 0 to 255.
  Result<std::string> bytes(std::string_view key) const;

  // "invalid args `key` for command `name`: what"
  Error invalid(std::string_view key, std::string_view what) const;

 private:
  Args(const nlohmann::json* object, std::string command) : object_(object), command_(std::move(command)) {}
  const nlohmann::json* object_;
  std::string command_;
};

// A page channel's id from its text "__CHANNEL__:<id>" under the key.
Result<std::uint64_t> channel_of(const Args& args, std::string_view key);

// What a command returns when it answers through the call's responder itself,
// later (from the callback of the work it started).
struct AnsweredLater {};

// The value of a command (raw bytes when it is a binary value) or its error;
// made from anything that makes a JSON value.
class Answer : public Result<nlohmann::json> {
 public:
  Answer(Error error) : Result(std::move(error)) {}
  Answer(AnsweredLater) : Result(nlohmann::json()), later_(true) {}
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Error> &&
                                                    std::is_constructible_v<nlohmann::json, T>>>
  Answer(T&& value) : Result(nlohmann::json(std::forward<T>(value))) {}

  // The command answers through the call's responder itself.
  bool answered_later() const { return later_; }

 private:
  bool later_ = false;
};
Answer bytes_answer(std::string bytes);
// Answers the call with the value, the bytes or the error; an answer that
// comes later is left to the command.
void answer(const CommandCall& call, Answer result);

// A command of a module: its name and what it does.
template <typename Module>
struct CommandEntry {
  std::string_view name;
  Answer (*run)(Module&, const CommandCall&, const Args&);
};

// Runs the module's command of the call's name, if it has one, and answers.
template <typename Module, std::size_t N>
CommandOutcome run_command(Module& module, CommandCall& call, const CommandEntry<Module> (&table)[N]) {
  for (const auto& entry : table) {
    if (entry.name != call.name) continue;
    auto args = Args::of(call);
    if (!args) {
      answer(call, args.error());
      return CommandOutcome::Handled;
    }
    answer(call, entry.run(module, call, *args));
    return CommandOutcome::Handled;
  }
  return CommandOutcome::Declined;
}

// The names of a command table, in table order.
template <typename Module, std::size_t N>
std::vector<std::string_view> command_names(const CommandEntry<Module> (&table)[N]) {
  std::vector<std::string_view> names;
  names.reserve(N);
  for (const auto& entry : table) names.push_back(entry.name);
  return names;
}

// Loop thread: the live window of that label.
Result<std::shared_ptr<WindowInner>> find_window(const CommandCall& call, const std::string& label);
// The window named by the optional argument `label`, else the calling one.
Result<std::shared_ptr<WindowInner>> target_window(const CommandCall& call, const Args& args);

}  // namespace core_plugins
}  // namespace velmo
