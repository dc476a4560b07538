// The six plugins the shell registers, by the names the framework knows them.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velmo/core/app.h"
#include "velmo/core/plugin.h"

namespace velmo::plugins {

// ---- single instance ----

// The running instance hears of a second start: its arguments and working folder.
using SecondInstanceHandler =
    std::function<void(const ShellApp&, const std::vector<std::string>& args, const std::string& cwd)>;

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceHandler on_second_instance)
      : on_second_instance_(std::move(on_second_instance)) {}
  std::string_view name() const override { return "single-instance"; }

 private:
  SecondInstanceHandler on_second_instance_;
};

// ---- URL opener ----

class OpenerPlugin final : public Plugin {
 public:
  using SystemOpen = std::function<Result<void>(std::string_view, const std::optional<std::string>&)>;
  // The desktop's default handler unless a test gives another.
  explicit OpenerPlugin(SystemOpen system_open = {});
  std::string_view name() const override { return "opener"; }
  Result<void> open_with_system(std::string_view text, const std::optional<std::string>& program) const;

 private:
  SystemOpen system_open_;
};

// ---- notifications ----

class NotificationsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notifications"; }
};

// ---- deep links ----

class DeepLinkPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  // Reads the schemes from the "desktop" section of its settings.
  Result<void> initialize(ShellApp& app, const nlohmann::json& config) override;
  const std::vector<std::string>& schemes() const { return schemes_; }
  std::vector<std::string> current() const;
  // Exactly the program and one link of a configured scheme: the link becomes
  // the current one and "deep-link://new-url" is emitted with it.
  void handle_cli_arguments(const ShellApp& app, const std::vector<std::string>& args);

 private:
  bool configured_ = false;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
};

// ---- updater ----

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  // Needs its settings: "endpoints" (list of URLs) and "pubkey" (Base64 of a
  // minisign public-key file).
  Result<void> initialize(ShellApp& app, const nlohmann::json& config) override;
  const std::vector<web::Url>& endpoints() const { return endpoints_; }
  const std::string& pubkey() const { return pubkey_; }

 private:
  std::vector<web::Url> endpoints_;
  std::string pubkey_;
};

// ---- window state ----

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
