// The window-state plugin: windows keep their size and place between runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "velmo/core/app.h"
#include "velmo/core/plugin.h"

namespace velmo::plugins {

// Which parts of a window's state are saved and restored.
enum class SavedStateFlags : std::uint32_t {
  Size = 1,
  Position = 2,
  Maximized = 4,
  Visible = 8,
  Decorations = 16,
  Fullscreen = 32,
};
constexpr std::uint32_t ALL_STATE_FLAGS = 63;

struct WindowStateOptions {
  std::set<std::string> denylist;
  std::set<std::string> skip_initial_state;
  std::function<bool(const std::string&)> filter;
  std::function<std::string(const std::string&)> map_label;
  std::uint32_t state_flags = ALL_STATE_FLAGS;
  std::optional<std::string> filename;
};
// Replaces the deny list by the given labels; nothing else changes.
WindowStateOptions with_window_state_denylist(WindowStateOptions options, std::set<std::string> labels);
inline constexpr const char* DEFAULT_WINDOW_STATE_FILE = ".window-state.json";

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(WindowStateOptions options) : options_(std::move(options)) {}
  std::string_view name() const override { return "window-state"; }
  const WindowStateOptions& options() const { return options_; }
  std::string filename() const { return options_.filename.value_or(DEFAULT_WINDOW_STATE_FILE); }
  // Applies the saved state of the window's label for the given flags.
  Result<void> restore_window_state(const ShellWindow& window, std::uint32_t flags) const;

 private:
  WindowStateOptions options_;
};

}  // namespace velmo::plugins
