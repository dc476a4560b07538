// An in-memory backend for unit tests: windows are records, every operation is
// logged with the virtual time at which it ran, and the test fires page-load,
// navigation and close events and decides when posted tasks and spawned
// threads run. Nothing sleeps.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmo/core/backend.h"
#include "velmo/core/services.h"

namespace velmo::testing {

struct TestWindow {
  NativeWindowOptions options;
  NativeWindowEvents events;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool destroyed = false;
  std::vector<std::string> scripts;
  // What the window's queries read back; a test sets what it likes. Visible,
  // minimised and focused are the fields above. Made from the options.
  NativeWindowState state;
  bool devtools_open = false;
};

class TestingWorld : public std::enable_shared_from_this<TestingWorld> {
 public:
  static std::shared_ptr<TestingWorld> create();

  std::unique_ptr<Backend> make_backend();
  std::shared_ptr<SystemServices> services();

  // Makes the calling thread the loop's thread (tests that drive the shell's
  // handlers directly, without run()).
  void become_loop_thread();

  std::chrono::milliseconds now() const;
  // "<ms>ms <operation> <label>" lines, e.g. "150ms show main", and
  // "sleep <ms>ms" for every sleep of a spawned thread.
  std::vector<std::string> log() const;
  void clear_log();

  // Runs the posted tasks as the loop would, in posting order.
  void drain();
  std::size_t pending_posts() const;

  // Runs the bodies of spawned threads, one after another, off the loop
  // thread. Each thread has its own virtual clock, starting at the time it was
  // spawned; its sleeps advance it and let the loop run its posted tasks,
  // which are logged at the sleeping thread's time. Repeats until no spawned
  // body is left.
  void run_spawned_threads();
  std::size_t pending_threads() const;
  // Drops posted tasks and spawned bodies that never ran (end of a test).
  void discard_pending();
  // The next spawn fails with this system error.
  void fail_next_spawn(std::string error);
  // Creating a window of this label fails with the error.
  void fail_window(std::string label, std::string error);
  // Opening the display fails with the error.
  void fail_display(std::string error);
  // The loop cannot start: run() returns the code at once, never ready.
  void fail_loop_start(int code);

  TestWindow* window(const std::string& label);
  std::vector<std::string> created_labels() const;

  // Events of a window's web view, delivered on the loop thread.
  void fire_page_load(const std::string& label, PageLoadPhase phase, const std::string& uri);
  bool fire_navigation(const std::string& label, const std::string& uri);
  void fire_close_requested(const std::string& label);
  // The web view committed a new document.
  void fire_page_committed(const std::string& label);
  // The user moved or resized the window: its state takes the new values and
  // the window reports them.
  void fire_moved(const std::string& label, PhysicalPosition position);
  void fire_resized(const std::string& label, PhysicalSize size);

  // The desktop's monitors, the primary one by index, and the pointer.
  void set_monitors(std::vector<MonitorInfo> monitors, std::optional<std::size_t> primary);
  void set_cursor_position(std::optional<PhysicalPosition> position);
  // Decoding these bytes gives the image; any other bytes fail to decode.
  void add_decodable_image(std::string bytes, RgbaImage image);

  bool quit_called() const;
  int quit_code() const;
  bool init_called() const;
  bool display_opened() const;
  BackendOptions init_options() const;
  // The windows shown before the loop (Backend::show_early_window), in order.
  std::vector<std::pair<std::string, WindowOptions>> early_windows() const;

  // Internal to the backend and services.
  bool is_loop_thread() const;
  bool post(std::function<void()> task);
  void append_log(std::string line);
  void advance(std::chrono::milliseconds d);

 private:
  friend class TestingBackend;
  friend class FakeServices;
  friend class TestNativeWindow;

  mutable std::recursive_mutex mutex_;
  std::thread::id loop_thread_;
  bool loop_running_ = false;
  bool loop_ended_ = false;
  std::chrono::milliseconds now_{0};
  std::vector<std::string> log_;
  std::deque<std::function<void()>> posted_;
  std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> spawned_;
  std::string spawn_error_;
  std::map<std::string, std::string> window_errors_;
  std::map<std::string, std::shared_ptr<TestWindow>> windows_;
  std::vector<std::string> created_;
  bool quit_called_ = false;
  int quit_code_ = 0;
  bool init_called_ = false;
  bool display_opened_ = false;
  std::optional<std::string> display_error_;
  std::optional<int> loop_start_error_;
  BackendOptions init_options_;
  std::vector<std::pair<std::string, WindowOptions>> early_windows_;
  std::vector<MonitorInfo> monitors_;
  std::optional<std::size_t> primary_monitor_;
  std::optional<PhysicalPosition> cursor_;
  std::map<std::string, RgbaImage> decodable_;
};

}  // namespace velmo::testing
