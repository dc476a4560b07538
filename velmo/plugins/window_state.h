// The window-state plugin: windows keep their size and place between runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velmo/core/app.h"
#include "velmo/core/plugin.h"
#include "velmo/plugins/window_state_file.h"

namespace velmo::plugins {

// Which parts of a window's state are saved and restored; members combine
// with |.
enum class SavedStateFlags : std::uint32_t {
  None = 0,
  Size = 1,
  Position = 2,
  Maximized = 4,
  Visible = 8,
  Decorations = 16,
  Fullscreen = 32,
};
constexpr SavedStateFlags operator|(SavedStateFlags a, SavedStateFlags b) {
  return static_cast<SavedStateFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
// Whether every member of `part` is in `flags`.
constexpr bool contains(SavedStateFlags flags, SavedStateFlags part) {
  return (static_cast<std::uint32_t>(flags) & static_cast<std::uint32_t>(part)) == static_cast<std::uint32_t>(part);
}
constexpr bool contains_any(SavedStateFlags flags, SavedStateFlags parts) {
  return (static_cast<std::uint32_t>(flags) & static_cast<std::uint32_t>(parts)) != 0;
}
constexpr SavedStateFlags ALL_STATE_FLAGS = SavedStateFlags::Size | SavedStateFlags::Position |
                                            SavedStateFlags::Maximized | SavedStateFlags::Visible |
                                            SavedStateFlags::Decorations | SavedStateFlags::Fullscreen;
// The members of a bit set that a page or a caller gives; unknown bits drop.
constexpr SavedStateFlags state_flags_from_bits(std::uint64_t bits) {
  return static_cast<SavedStateFlags>(bits & static_cast<std::uint32_t>(ALL_STATE_FLAGS));
}

struct WindowStateOptions {
  // Labels the plugin ignores entirely: no restore, no record, no tracking.
  std::set<std::string> denylist;
  // Labels tracked and saved but not restored when their window is created.
  std::set<std::string> skip_initial_state;
  // False excludes the window as the deny list does.
  std::function<bool(const std::string&)> filter;
  // The record key of a label (the label itself when not set).
  std::function<std::string(const std::string&)> map_label;
  SavedStateFlags state_flags = ALL_STATE_FLAGS;
  std::optional<std::string> filename;
};
// Replaces the deny list by the given labels; nothing else changes.
WindowStateOptions with_window_state_denylist(WindowStateOptions options, std::set<std::string> labels);
inline constexpr const char* DEFAULT_WINDOW_STATE_FILE = ".window-state.json";

// Where the records are kept: <roaming application data>/<identifier>/<file>;
// none when the user has no such folder.
std::optional<std::string> window_state_folder(const std::string& identifier);

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(WindowStateOptions options) : options_(std::move(options)) {}
  std::string_view name() const override { return "window-state"; }
  const WindowStateOptions& options() const { return options_; }
  std::string filename() const { return options_.filename.value_or(DEFAULT_WINDOW_STATE_FILE); }

  // Loads the records of the file (load_window_states).
  Result<void> initialize(ShellApp& app, const nlohmann::json& config) override;
  // Restores a new window from its record, or records it (restore_on_window_created).
  void on_window_created(const ShellWindow& window) override;
  // Tracking (on_tracked_window_event).
  void on_window_moved(const ShellWindow& window, PhysicalPosition position) override;
  void on_window_resized(const ShellWindow& window, PhysicalSize size) override;
  void on_close_requested(const ShellWindow& window) override;
  // Writes the file when the loop has ended.
  void on_run_event(ShellApp& app, RunEvent event) override;
  CommandOutcome handle_command(CommandCall& call) override;
  std::vector<std::string_view> command_names() const override;

  // Loop thread: applies the saved state of the window's label for the given
  // flags, or records the window's state when there is no record; shows and
  // focuses the window when Visible is in the flags and the record says so.
  Result<void> restore_window_state(const ShellWindow& window, SavedStateFlags flags);
  // Loop thread: refreshes the records of open windows and writes the file.
  Result<void> save_window_states(const ShellApp& app, SavedStateFlags flags);

  // Fills the records from the file's text; bad text leaves none.
  void load_window_states_from(std::string_view text);
  // A copy of the records.
  SavedWindowStates records() const;

 private:
  enum class Reveal { ShowIfVisible, LeaveVisibility };
  Result<void> restore(const ShellWindow& window, SavedStateFlags flags, Reveal reveal);
  bool excluded(const std::string& label) const;
  std::string key_of(const std::string& label) const;
  bool tracked(const ShellWindow& window);
  std::optional<std::string> file_path(const ShellApp& app) const;

  WindowStateOptions options_;
  // The records, by key; guarded by cache_mutex_.
  mutable std::mutex cache_mutex_;
  SavedWindowStates cache_;
  // Held for the whole of every restore, so that the tracking can tell that
  // the moves and resizes it sees are the restore's own. Only ever tried.
  std::atomic<bool> restoring_{false};
  // The windows whose events are tracked (loop thread).
  std::vector<std::weak_ptr<WindowInner>> tracked_;
};

}  // namespace velmo::plugins
