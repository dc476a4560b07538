/*
 * Typed readers over a command's JSON argument object, plus helpers that turn answers into replies
 * and look up windows. Args holds a pointer to the object, or null when the call had no arguments.
 * Every reader goes through find, so a key with a JSON null value counts as missing. Errors name
 * both the key and the command.
 */
#include <charconv>
#include <cmath>
#include <mutex>

#include "velmo/core/app_inner.h"
#include "velmo/core/core_plugins_support.h"
#include "velmo/core/loop_thread.h"

namespace velmo::core_plugins {

Result<Args> Args::of(const CommandCall& call) {
  // Null arguments are allowed: the Args holds no object, so every key reads as missing.
  if (call.args.is_null()) return Args(nullptr, call.name);
  if (!call.args.is_object()) {
    return Error{"invalid args for command `" + call.name + "`: expected an object"};
  }
  return Args(&call.args, call.name);
}

const nlohmann::json* Args::find(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  auto it = object_->find(key);
  // A null value is treated as absent, so optional readers accept null and required ones report it
  // as missing.
  if (it == object_->end() || it->is_null()) return nullptr;
  return &*it;
}

bool Args::has(std::string_view key) const {
  return find(key) != nullptr;
}

Error Args::invalid(std::string_view key, std::string_view what) const {
  return Error{"invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(what)};
}

// Accepts only "__CHANNEL__:" followed by decimal digits to the end. For example "__CHANNEL__:12"
// gives 12, while "__CHANNEL__:" and "__CHANNEL__:12x" are rejected, as is a number that overflows
// the 64-bit id.
Result<std::uint64_t> channel_of(const Args& args, std::string_view key) {
  constexpr std::string_view CHANNEL_PREFIX = "__CHANNEL__:";
  auto text = args.string(key);
  if (!text) return text.error();
  std::string_view t = *text;
  std::uint64_t id = 0;
  if (t.starts_with(CHANNEL_PREFIX)) {
    t.remove_prefix(CHANNEL_PREFIX.size());
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), id);
    if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) return id;
  }
  return args.invalid(key, "expected a channel");
}

Result<std::string> Args::string(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return invalid(key, "missing required key");
  if (!v->is_string()) return invalid(key, "expected a string");
  return v->get<std::string>();
}

// An absent or null key gives an empty optional, but a present value of another type is still an
// error.
Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return std::optional<std::string>();
  if (!v->is_string()) return invalid(key, "expected a string");
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::uint64_t> Args::whole_number(std::string_view key, std::uint64_t max) const {
  const auto* v = find(key);
  if (v == nullptr) return invalid(key, "missing required key");
  std::uint64_t n = 0;
  if (v->is_number_unsigned()) {
    n = v->get<std::uint64_t>();
  } else if (v->is_number_integer()) {
    // A negative integer is rejected before it is cast to unsigned.
    if (v->get<std::int64_t>() < 0) return invalid(key, "expected a whole number from 0 to " + std::to_string(max));
    n = static_cast<std::uint64_t>(v->get<std::int64_t>());
  } else if (v->is_number_float()) {
    // JSON has one kind of number: 3.0 is the whole number 3.
    double d = v->get<double>();
    // NaN fails every comparison and is rejected with 3.5, while 3.0 passes as 3.
    if (!(d >= 0 && d <= static_cast<double>(max) && std::floor(d) == d)) {
      return invalid(key, "expected a whole number from 0 to " + std::to_string(max));
    }
    n = static_cast<std::uint64_t>(d);
  } else {
    return invalid(key, "expected a whole number from 0 to " + std::to_string(max));
  }
  // The final bound applies to the integer branches, whose values were not yet compared with max.
  if (n > max) return invalid(key, "expected a whole number from 0 to " + std::to_string(max));
  return n;
}

Result<double> Args::number(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return invalid(key, "missing required key");
  if (!v->is_number()) return invalid(key, "expected a number");
  return v->get<double>();
}

Result<std::string> Args::bytes(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return invalid(key, "missing required key");
  if (!v->is_array()) return invalid(key, "expected a list of bytes");
  std::string out;
  out.reserve(v->size());
  for (const auto& b : *v) {
    // Each element must be a JSON integer from 0 to 255, so 1.0 is refused. For example [72, 105]
    // gives "Hi".
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
      return invalid(key, "expected a list of bytes");
    }
    out.push_back(static_cast<char>(b.get<std::int64_t>()));
  }
  return out;
}

Answer bytes_answer(std::string bytes) {
  return nlohmann::json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void answer(const CommandCall& call, Answer result) {
  // An answer given later is replied to elsewhere, so nothing is sent here.
  if (result.answered_later()) return;
  if (!result) {
    call.reply.reject(result.error().message);
    return;
  }
  // A binary answer, as made by bytes_answer, resolves as raw bytes rather than as JSON.
  if (result->is_binary()) {
    const auto& b = result->get_binary();
    call.reply.resolve_bytes(std::string(b.begin(), b.end()));
    return;
  }
  call.reply.resolve(*result);
}

Result<std::shared_ptr<WindowInner>> find_window(const CommandCall& call, const std::string& label) {
  // Called off the loop thread, this reports the violation through loop_thread_violation.
  if (!call.app.on_loop_thread()) loop_thread_violation("find_window");
  auto window = call.app.get_window(label);
  std::shared_ptr<WindowInner> w = window ? window->inner() : nullptr;
  // A window that is missing, no longer alive or without its native part is reported as not found.
  if (!w || !w->alive || !w->native) return Error{"window `" + label + "` not found"};
  return w;
}

Result<std::shared_ptr<WindowInner>> target_window(const CommandCall& call, const Args& args) {
  auto label = args.optional_string("label");
  if (!label) return label.error();
  // Without a "label" argument, the calling window is the target.
  return find_window(call, label->value_or(call.window_label));
}

}  // namespace velmo::core_plugins
