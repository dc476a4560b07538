#include "velmo/plugins/window_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "velmo/core/core_plugins_support.h"
#include "velmo/core/environment.h"
#include "velmo/support/atomic_file.h"
#include "velmo/support/unique_fd.h"

namespace velmo::plugins {
namespace {

using core_plugins::Answer;
using core_plugins::Args;
using core_plugins::CommandEntry;

// A real file is a few hundred bytes; anything this large is not one of ours
// and is not read at all.
constexpr std::size_t MAX_STATE_FILE_BYTES = 16 * 1024 * 1024;

// The whole of a regular file of bounded size; none for anything else (a
// folder, a pipe that would block the start, a device).
std::optional<std::string> read_small_regular_file(const std::string& path) {
  const support::UniqueFd owner(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!owner) return std::nullopt;
  const int fd = owner.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > MAX_STATE_FILE_BYTES) return std::nullopt;
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > MAX_STATE_FILE_BYTES) return std::nullopt;  // it grew while being read
  }
  return text;
}

// A corner of the rectangle lies on the monitor: its left and top edges count
// as inside, its right and bottom edges as outside.
bool on_monitor(const MonitorInfo& m, std::int64_t x, std::int64_t y) {
  const std::int64_t left = m.position.x, top = m.position.y;
  return x >= left && x < left + m.size.width && y >= top && y < top + m.size.height;
}

bool any_corner_on_a_monitor(const std::vector<MonitorInfo>& monitors, const SavedWindowState& s) {
  const std::int64_t x = s.x, y = s.y, right = x + s.width, bottom = y + s.height;
  return std::any_of(monitors.begin(), monitors.end(), [&](const MonitorInfo& m) {
    return on_monitor(m, x, y) || on_monitor(m, right, y) || on_monitor(m, x, bottom) || on_monitor(m, right, bottom);
  });
}

// The restore lock: held for the whole of a restore.
class RestoreLock {
 public:
  explicit RestoreLock(std::atomic<bool>& flag) : flag_(flag), was_(flag.exchange(true)) {}
  ~RestoreLock() { flag_ = was_; }
  RestoreLock(const RestoreLock&) = delete;
  RestoreLock& operator=(const RestoreLock&) = delete;

 private:
  std::atomic<bool>& flag_;
  bool was_;
};

// Updates the record from the live window (refresh_window_state). Size and
// place are a normal window's: a maximised or minimised window keeps those it
// had.
Result<void> refresh_window_state(const ShellWindow& window, SavedWindowState& record, SavedStateFlags flags) {
  auto live = window.state();
  if (!live) return live.error();
  using F = SavedStateFlags;
  const bool maximized = contains_any(flags, F::Size | F::Position | F::Maximized) && live->maximized;
  const bool minimized = contains_any(flags, F::Size | F::Position) && live->minimized;
  if (contains(flags, F::Maximized)) record.maximized = maximized;
  if (contains(flags, F::Fullscreen)) record.fullscreen = live->fullscreen;
  if (contains(flags, F::Decorations)) record.decorated = live->decorated;
  if (contains(flags, F::Visible)) record.visible = live->visible;
  if (!maximized && !minimized) {
    if (contains(flags, F::Size) && live->inner_size.width != 0 && live->inner_size.height != 0) {
      record.width = live->inner_size.width;
      record.height = live->inner_size.height;
    }
    if (contains(flags, F::Position)) {
      record.x = live->outer_position.x;
      record.y = live->outer_position.y;
    }
  }
  return ok();
}

Answer done(const Result<void>& result) {
  if (!result) return result.error();
  return nullptr;
}

}  // namespace

WindowStateOptions with_window_state_denylist(WindowStateOptions options, std::set<std::string> labels) {
  options.denylist = std::move(labels);
  return options;
}

std::optional<std::string> window_state_folder(const std::string& identifier) {
  auto base = config_dir();
  if (!base || identifier.empty()) return std::nullopt;
  return *base + "/" + identifier;
}

std::optional<std::string> WindowStatePlugin::file_path(const ShellApp& app) const {
  auto folder = window_state_folder(app.config().identifier);
  if (!folder) return std::nullopt;
  return *folder + "/" + filename();
}

Result<void> WindowStatePlugin::initialize(ShellApp& app, const nlohmann::json&) {
  // load_window_states: whatever is wrong with the file leaves no records.
  if (auto path = file_path(app)) {
    if (auto text = read_small_regular_file(*path)) load_window_states_from(*text);
  }
  return ok();
}

void WindowStatePlugin::load_window_states_from(std::string_view text) {
  auto states = read_window_states(text);
  std::lock_guard lock(cache_mutex_);
  cache_ = states ? std::move(*states) : SavedWindowStates{};
}

SavedWindowStates WindowStatePlugin::records() const {
  std::lock_guard lock(cache_mutex_);
  return cache_;
}

bool WindowStatePlugin::excluded(const std::string& label) const {
  if (options_.denylist.count(label) != 0) return true;
  return options_.filter && !options_.filter(label);
}

std::string WindowStatePlugin::key_of(const std::string& label) const {
  return options_.map_label ? options_.map_label(label) : label;
}

namespace {

// Gives the window the record's parts that the flags choose, visibility aside.
Result<void> apply_record(const ShellWindow& window, const SavedWindowState& s, SavedStateFlags flags) {
  using F = SavedStateFlags;
  if (contains(flags, F::Decorations)) {
    if (auto r = window.apply(s.decorated ? WindowMessage::Decorate : WindowMessage::Undecorate); !r) return r;
  }
  if (contains(flags, F::Position)) {
    auto monitors = window.app().monitors();
    if (!monitors) return monitors.error();
    // On no monitor of today's desktop: the window system places it.
    if (any_corner_on_a_monitor(*monitors, s)) {
      const PhysicalPosition place = s.maximized ? PhysicalPosition{s.prev_x, s.prev_y} : PhysicalPosition{s.x, s.y};
      if (auto r = window.set_outer_position(place); !r) return r;
    }
  }
  if (contains(flags, F::Size)) {
    if (auto r = window.set_inner_size({s.width, s.height}); !r) return r;
  }
  if (contains(flags, F::Maximized) && s.maximized) {
    if (auto r = window.apply(WindowMessage::Maximize); !r) return r;
  }
  if (contains(flags, F::Fullscreen)) {
    if (auto r = window.apply(s.fullscreen ? WindowMessage::Fullscreen : WindowMessage::Unfullscreen); !r) return r;
  }
  return ok();
}

// The record of a window as it is, in the parts that the flags choose.
SavedWindowState record_of(const NativeWindowState& live, SavedStateFlags flags) {
  using F = SavedStateFlags;
  SavedWindowState s;
  if (contains(flags, F::Size)) {
    s.width = live.inner_size.width;
    s.height = live.inner_size.height;
  }
  if (contains(flags, F::Position)) {
    s.x = live.outer_position.x;
    s.y = live.outer_position.y;
  }
  if (contains(flags, F::Maximized)) s.maximized = live.maximized;
  if (contains(flags, F::Visible)) s.visible = live.visible;
  if (contains(flags, F::Decorations)) s.decorated = live.decorated;
  if (contains(flags, F::Fullscreen)) s.fullscreen = live.fullscreen;
  return s;
}

Result<void> show_and_focus(const ShellWindow& window) {
  if (auto r = window.apply(WindowMessage::Show); !r) return r;
  return window.apply(WindowMessage::Focus);
}

}  // namespace

Result<void> WindowStatePlugin::restore_window_state(const ShellWindow& window, SavedStateFlags flags) {
  return restore(window, flags, Reveal::ShowIfVisible);
}

Result<void> WindowStatePlugin::restore(const ShellWindow& window, SavedStateFlags flags, Reveal reveal) {
  if (!window.app().on_loop_thread()) return Error{"windows are restored on the event loop's thread only"};
  const bool may_show = contains(flags, SavedStateFlags::Visible) && reveal == Reveal::ShowIfVisible;
  const std::string key = key_of(window.label());
  RestoreLock restoring(restoring_);
  std::lock_guard lock(cache_mutex_);

  auto it = cache_.find(key);
  if (it != cache_.end() && it->second != SavedWindowState{}) {
    const SavedWindowState s = it->second;
    if (auto r = apply_record(window, s, flags); !r) return r;
    return may_show && s.visible ? show_and_focus(window) : ok();
  }

  // No record (or one that says nothing): record the window as it is.
  auto live = window.state();
  if (!live) return live.error();
  cache_[key] = record_of(*live, flags);
  return may_show ? show_and_focus(window) : ok();
}

void WindowStatePlugin::on_window_created(const ShellWindow& window) {
  const std::string& label = window.label();
  if (excluded(label)) return;
  // The window keeps the visibility it was created with: a window created
  // hidden stays hidden until its owner shows it.
  if (options_.skip_initial_state.count(label) == 0) {
    (void)restore(window, options_.state_flags, Reveal::LeaveVisibility);
  }
  {
    std::lock_guard lock(cache_mutex_);
    cache_.try_emplace(key_of(label));
  }
  // Tracking starts with the loop's next turn, after the creation is done.
  std::weak_ptr<WindowInner> inner = window.inner();
  (void)window.app().post_to_event_loop([this, inner] { tracked_.push_back(inner); });
}

bool WindowStatePlugin::tracked(const ShellWindow& window) {
  std::erase_if(tracked_, [](const std::weak_ptr<WindowInner>& w) { return w.expired(); });
  return std::any_of(tracked_.begin(), tracked_.end(),
                     [&](const std::weak_ptr<WindowInner>& w) { return w.lock() == window.inner(); });
}

void WindowStatePlugin::on_window_moved(const ShellWindow& window, PhysicalPosition position) {
  if (!contains(options_.state_flags, SavedStateFlags::Position) || !tracked(window)) return;
  if (restoring_) return;  // the restore's own move
  auto live = window.state();
  if (live && live->minimized) return;
  std::lock_guard lock(cache_mutex_);
  auto it = cache_.find(key_of(window.label()));
  if (it == cache_.end()) return;
  // The window system also reports the place a window was given (at its
  // mapping, say) after the restore is over: that is no move.
  if (it->second.x == position.x && it->second.y == position.y) return;
  it->second.prev_x = it->second.x;
  it->second.prev_y = it->second.y;
  it->second.x = position.x;
  it->second.y = position.y;
}

void WindowStatePlugin::on_window_resized(const ShellWindow& window, PhysicalSize size) {
  if (!contains(options_.state_flags, SavedStateFlags::Size) || !tracked(window)) return;
  if (restoring_) return;  // the restore's own resize
  auto live = window.state();
  if (live && (live->maximized || live->minimized)) return;
  std::lock_guard lock(cache_mutex_);
  auto it = cache_.find(key_of(window.label()));
  if (it == cache_.end()) return;
  it->second.width = size.width;
  it->second.height = size.height;
}

void WindowStatePlugin::on_close_requested(const ShellWindow& window) {
  if (!tracked(window)) return;
  std::lock_guard lock(cache_mutex_);
  auto it = cache_.find(key_of(window.label()));
  if (it != cache_.end()) (void)refresh_window_state(window, it->second, options_.state_flags);
}

void WindowStatePlugin::on_run_event(ShellApp& app, RunEvent event) {
  if (event == RunEvent::Exit) (void)save_window_states(app, options_.state_flags);
}

Result<void> WindowStatePlugin::save_window_states(const ShellApp& app, SavedStateFlags flags) {
  auto path = file_path(app);
  if (!path) return Error{"the user has no configuration folder"};
  auto labels = app.window_labels();
  if (!labels) return labels.error();
  std::lock_guard lock(cache_mutex_);
  for (const auto& label : *labels) {
    auto it = cache_.find(key_of(label));
    if (it == cache_.end()) continue;
    auto window = app.get_window(label);
    if (!window) continue;
    if (auto r = refresh_window_state(*window, it->second, flags); !r) return r;
  }
  const std::filesystem::path folder = std::filesystem::path(*path).parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Error{"cannot create the folder of " + *path + ": " + error.message()};
  // A save whose process was killed before its rename left its new file.
  remove_abandoned_pending_files(folder.string(), filename());
  return replace_file_content(*path, write_window_states(cache_));
}

namespace {

// The `flags` argument, the SavedStateFlags as bits.
Result<SavedStateFlags> flags_of(const Args& args) {
  auto bits = args.whole_number("flags", UINT32_MAX);
  if (!bits) return bits.error();
  return state_flags_from_bits(*bits);
}

constexpr CommandEntry<WindowStatePlugin> WINDOW_STATE_COMMANDS[] = {
    {"filename",
     [](WindowStatePlugin& plugin, const CommandCall&, const Args&) -> Answer { return plugin.filename(); }},
    {"save_window_state",
     [](WindowStatePlugin& plugin, const CommandCall& call, const Args& args) -> Answer {
       auto flags = flags_of(args);
       if (!flags) return flags.error();
       return done(plugin.save_window_states(call.app, *flags));
     }},
    {"restore_state",
     [](WindowStatePlugin& plugin, const CommandCall& call, const Args& args) -> Answer {
       auto flags = flags_of(args);
       if (!flags) return flags.error();
       auto label = args.string("label");
       if (!label) return label.error();
       auto window = call.app.get_window(*label);
       if (!window) return Error{"window not found"};
       return done(plugin.restore_window_state(*window, *flags));
     }},
};

}  // namespace

CommandOutcome WindowStatePlugin::handle_command(CommandCall& call) {
  return core_plugins::run_command(*this, call, WINDOW_STATE_COMMANDS);
}

std::vector<std::string_view> WindowStatePlugin::command_names() const {
  return core_plugins::command_names(WINDOW_STATE_COMMANDS);
}

}  // namespace velmo::plugins
