/*
 * An in-memory backend and system services for tests, which all share one TestingWorld that keeps
 * its state under a mutex. The backend's run makes the calling thread the loop, calls on_ready,
 * then runs posted tasks until none are left. Windows are TestWindow records: TestNativeWindow
 * changes and logs them, and the world's fire_ methods replay desktop events into their callbacks.
 * Spawned threads are not real threads: spawn_thread queues each body with a virtual start time,
 * and run_spawned_threads runs the bodies on the caller's thread. Sleeping drains posts and
 * advances virtual time, and every log line except a sleep is stamped with that time.
 */
#include "velmo/backend/testing/testing_backend.h"

#include <algorithm>
#include <cassert>
#include <optional>

namespace velmo::testing {
namespace {

// Set while a spawned body runs: the thread is then not the loop's, even
// though it is the test's own thread.
thread_local bool t_off_loop = false;
// The virtual time of the spawned body that runs on this thread, if any.
thread_local std::optional<std::chrono::milliseconds> t_clock;

// Gives each message its log word; "?" is reached only for a value outside the enum, since every
// enumerator has a case.
const char* message_name(WindowMessage m) {
  switch (m) {
    case WindowMessage::Show:
      return "show";
    case WindowMessage::Hide:
      return "hide";
    case WindowMessage::Unminimize:
      return "unminimize";
    case WindowMessage::Focus:
      return "focus";
    case WindowMessage::Close:
      return "close";
    case WindowMessage::Maximize:
      return "maximize";
    case WindowMessage::Unmaximize:
      return "unmaximize";
    case WindowMessage::Fullscreen:
      return "fullscreen";
    case WindowMessage::Unfullscreen:
      return "unfullscreen";
    case WindowMessage::Decorate:
      return "decorate";
    case WindowMessage::Undecorate:
      return "undecorate";
  }
  return "?";
}

}  // namespace

// A window handle over a TestWindow shared with the world, so the world's fire_ methods and a
// test's window() lookups see the same state this handle changes.
class TestNativeWindow final : public NativeWindow {
 public:
  TestNativeWindow(std::shared_ptr<TestingWorld> world, std::shared_ptr<TestWindow> w)
      : world_(std::move(world)), w_(std::move(w)) {}

  void apply(WindowMessage message) override {
    // Window requests must come from the loop thread; a spawned body, which is marked off the
    // loop, trips this assert in debug builds.
    assert(world_->is_loop_thread());
    // Logged before the state changes: at virtual time 0 ms, Show on window "main" logs "0ms show
    // main".
    world_->append_log(std::string(message_name(message)) + " " + w_->options.label);
    switch (message) {
      case WindowMessage::Show:
        w_->visible = true;
        break;
      case WindowMessage::Hide:
        w_->visible = false;
        break;
      case WindowMessage::Unminimize:
        w_->minimized = false;
        break;
      case WindowMessage::Focus:
        w_->focused = true;
        break;
      case WindowMessage::Close:
        // Only the first Close marks the window destroyed, hides it and fires destroyed; each
        // later Close is logged and changes nothing.
        if (!w_->destroyed) {
          w_->destroyed = true;
          w_->visible = false;
          if (w_->events.destroyed) w_->events.destroyed();
        }
        break;
      case WindowMessage::Maximize:
        w_->state.maximized = true;
        break;
      case WindowMessage::Unmaximize:
        w_->state.maximized = false;
        break;
      case WindowMessage::Fullscreen:
        w_->state.fullscreen = true;
        break;
      case WindowMessage::Unfullscreen:
        w_->state.fullscreen = false;
        break;
      case WindowMessage::Decorate:
        w_->state.decorated = true;
        break;
      case WindowMessage::Undecorate:
        w_->state.decorated = false;
        break;
    }
  }
  // The in-memory desktop honours every request and reports the change at
  // once, from inside the request, as some window systems do.
  void set_outer_position(PhysicalPosition position) override {
    assert(world_->is_loop_thread());
    world_->append_log("move " + w_->options.label + " " + std::to_string(position.x) + "," +
                       std::to_string(position.y));
    // Outer and inner position are kept equal because the in-memory window has no frame; the same
    // holds for the sizes below.
    w_->state.outer_position = position;
    w_->state.inner_position = position;
    if (w_->events.moved) w_->events.moved(position);
  }
  void set_inner_size(PhysicalSize size) override {
    assert(world_->is_loop_thread());
    world_->append_log("resize " + w_->options.label + " " + std::to_string(size.width) + "x" +
                       std::to_string(size.height));
    // A resize clears maximized before the new size is stored and reported.
    w_->state.maximized = false;
    w_->state.inner_size = size;
    w_->state.outer_size = size;
    if (w_->events.resized) w_->events.resized(size);
  }
  // The script is not run: it is logged and appended in order to the window's list, for the test
  // to read.
  void run_script(const std::string& script) override {
    world_->append_log("script " + w_->options.label);
    w_->scripts.push_back(script);
  }
  bool is_visible() const override { return w_->visible; }
  // Visibility, minimised and focus are kept in TestWindow's own fields, and they overwrite the
  // stored state's copies in this snapshot.
  NativeWindowState state() const override {
    NativeWindowState s = w_->state;
    s.visible = w_->visible;
    s.minimized = w_->minimized;
    s.focused = w_->focused;
    return s;
  }
  // Only a shown window can start a drag; a hidden one fails without logging anything.
  Result<void> start_dragging() override {
    if (!w_->visible) return Error{"the window is not shown"};
    world_->append_log("start_dragging " + w_->options.label);
    return ok();
  }
  // Each call flips the flag, then logs open_devtools or close_devtools according to its new
  // value.
  void toggle_devtools() override {
    w_->devtools_open = !w_->devtools_open;
    world_->append_log(std::string(w_->devtools_open ? "open" : "close") + "_devtools " + w_->options.label);
  }

 private:
  std::shared_ptr<TestingWorld> world_;
  std::shared_ptr<TestWindow> w_;
};

// The Backend over a TestingWorld: each call records what it was asked in the world, and fails
// wherever the test has armed a failure.
class TestingBackend final : public Backend {
 public:
  explicit TestingBackend(std::shared_ptr<TestingWorld> world) : world_(std::move(world)) {}

  // Never fails; the options are kept for init_options() to return.
  Result<void> init(const BackendOptions& options) override {
    std::lock_guard lock(world_->mutex_);
    world_->init_called_ = true;
    world_->init_options_ = options;
    return ok();
  }

  // An armed display error fails every call until it is changed, and display_opened then stays
  // false.
  Result<void> open_display() override {
    std::lock_guard lock(world_->mutex_);
    if (world_->display_error_) return Error{*world_->display_error_};
    world_->display_opened_ = true;
    return ok();
  }

  // Only recorded and logged: no TestWindow is made, so window(label) stays null until
  // create_window is called for that label.
  void show_early_window(const std::string& label, const WindowOptions& options) override {
    std::lock_guard lock(world_->mutex_);
    world_->early_windows_.emplace_back(label, options);
    world_->append_log("early window " + label);
  }

  Result<std::unique_ptr<NativeWindow>> create_window(const NativeWindowOptions& options,
                                                      NativeWindowEvents events) override {
    // An error armed for this label fails every creation with that label, before anything is
    // recorded or logged.
    assert(world_->is_loop_thread());
    {
      std::lock_guard lock(world_->mutex_);
      if (auto it = world_->window_errors_.find(options.label); it != world_->window_errors_.end()) {
        return Error{it->second};
      }
    }
    auto w = std::make_shared<TestWindow>();
    w->options = options;
    w->events = std::move(events);
    w->visible = options.visible;
    w->state.title = options.title;
    w->state.resizable = options.resizable;
    // Maximizable follows resizable.
    w->state.maximizable = options.resizable;
    w->state.decorated = options.decorations;
    w->state.maximized = options.maximized;
    // The sizes are set only when given, and inner, outer and web view size then start equal;
    // otherwise the state keeps its defaults.
    if (options.inner_size) {
      w->state.inner_size = {static_cast<std::uint32_t>(options.inner_size->width),
                             static_cast<std::uint32_t>(options.inner_size->height)};
      w->state.outer_size = w->state.inner_size;
      w->state.webview_size = w->state.inner_size;
    }
    if (options.theme) w->state.theme = *options.theme;
    {
      std::lock_guard lock(world_->mutex_);
      // Creating a label twice replaces the earlier record in windows_, but the label appears
      // twice in created_.
      world_->windows_[options.label] = w;
      world_->created_.push_back(options.label);
    }
    world_->append_log("create " + options.label);
    return std::unique_ptr<NativeWindow>(std::make_unique<TestNativeWindow>(world_, w));
  }

  bool post(std::function<void()> task) override { return world_->post(std::move(task)); }
  bool is_loop_thread() const override { return world_->is_loop_thread(); }

  // An armed start error returns its code before the loop state is touched. Otherwise on_ready
  // runs, and then posted tasks, including those that tasks post, run until the queue is empty.
  // Run returns then, whether or not quit was called, with the code that quit recorded.
  int run(std::function<void()> on_ready) override {
    {
      std::lock_guard lock(world_->mutex_);
      if (world_->loop_start_error_) return *world_->loop_start_error_;
      world_->loop_thread_ = std::this_thread::get_id();
      world_->loop_running_ = true;
    }
    on_ready();
    world_->drain();
    std::lock_guard lock(world_->mutex_);
    world_->loop_running_ = false;
    // From here on post refuses every task.
    world_->loop_ended_ = true;
    return world_->quit_code_;
  }

  // Only the first quit counts, and a later code is dropped. Quit does not stop run: draining goes
  // on until no posts are left.
  void quit(int code) override {
    std::lock_guard lock(world_->mutex_);
    if (!world_->quit_called_) {
      world_->quit_called_ = true;
      world_->quit_code_ = code;
    }
  }

  std::vector<MonitorInfo> monitors() const override {
    std::lock_guard lock(world_->mutex_);
    return world_->monitors_;
  }
  std::optional<MonitorInfo> primary_monitor() const override {
    std::lock_guard lock(world_->mutex_);
    // An unset primary index, or one past the end of the list, gives no primary: primary 2 with
    // two monitors gives nullopt.
    if (!world_->primary_monitor_ || *world_->primary_monitor_ >= world_->monitors_.size()) return std::nullopt;
    return world_->monitors_[*world_->primary_monitor_];
  }
  std::optional<PhysicalPosition> cursor_position() const override {
    std::lock_guard lock(world_->mutex_);
    return world_->cursor_;
  }
  // Only byte strings registered with add_decodable_image decode, each to exactly the image
  // registered with it; any other bytes fail.
  Result<RgbaImage> decode_image(std::string_view bytes) const override {
    std::lock_guard lock(world_->mutex_);
    auto it = world_->decodable_.find(std::string(bytes));
    if (it == world_->decodable_.end()) return Error{"the bytes are not an image file this platform reads"};
    return it->second;
  }

 private:
  std::shared_ptr<TestingWorld> world_;
};

// System services on the world's virtual time.
class FakeServices final : public SystemServices {
 public:
  explicit FakeServices(std::shared_ptr<TestingWorld> world) : world_(std::move(world)) {}

  // Posted tasks run and log at the time before the sleep, and the clock moves only afterwards: at
  // 100 ms, sleep_for(50) logs "sleep 50ms" without a stamp and leaves the clock at 150 ms.
  void sleep_for(std::chrono::milliseconds d) override {
    // While a thread sleeps, the loop carries out what was posted to it.
    world_->drain();
    world_->append_log("sleep " + std::to_string(d.count()) + "ms");
    world_->advance(d);
  }

  // An armed spawn error fails this call only and is cleared. Otherwise the body is queued but not
  // started, with the spawner's current time as its start: its own clock inside a spawned body,
  // the world's time otherwise.
  Result<void> spawn_thread(std::function<void()> body) override {
    std::lock_guard lock(world_->mutex_);
    if (!world_->spawn_error_.empty()) return Error{std::exchange(world_->spawn_error_, {})};
    world_->spawned_.emplace_back(t_clock.value_or(world_->now_), std::move(body));
    return ok();
  }

 private:
  std::shared_ptr<TestingWorld> world_;
};

// The world is held by shared_ptr from the start, which make_backend and services need for
// shared_from_this.
std::shared_ptr<TestingWorld> TestingWorld::create() {
  return std::shared_ptr<TestingWorld>(new TestingWorld());
}

std::unique_ptr<Backend> TestingWorld::make_backend() {
  return std::make_unique<TestingBackend>(shared_from_this());
}
std::shared_ptr<SystemServices> TestingWorld::services() {
  return std::make_shared<FakeServices>(shared_from_this());
}

// Makes the caller the loop without calling run, so a test can call loop-only methods directly.
void TestingWorld::become_loop_thread() {
  std::lock_guard lock(mutex_);
  loop_thread_ = std::this_thread::get_id();
  loop_running_ = true;
}

std::chrono::milliseconds TestingWorld::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::vector<std::string> TestingWorld::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void TestingWorld::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void TestingWorld::append_log(std::string line) {
  std::lock_guard lock(mutex_);
  // Sleep lines carry no stamp; any other line is prefixed with the running body's clock, or else
  // the world's time: at 1500 ms, "create main" is logged as "1500ms create main".
  if (line.rfind("sleep ", 0) == 0) {
    log_.push_back(std::move(line));
  } else {
    log_.push_back(std::to_string(t_clock.value_or(now_).count()) + "ms " + line);
  }
}

// Inside a spawned body only the body's clock moves, and the world's time catches up to it but
// never goes back. A body at 200 ms sleeping 100 ms moves the world from 250 to 300, but leaves a
// world at 400 at 400.
void TestingWorld::advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  if (t_clock) {
    *t_clock += d;
    now_ = std::max(now_, *t_clock);
  } else {
    now_ += d;
  }
}

bool TestingWorld::is_loop_thread() const {
  std::lock_guard lock(mutex_);
  // True only on the thread that called run or become_loop_thread, while the loop is marked
  // running, and outside any spawned body.
  return loop_running_ && !t_off_loop && std::this_thread::get_id() == loop_thread_;
}

bool TestingWorld::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  // Once run has ended, a task is refused rather than queued.
  if (loop_ended_) return false;
  posted_.push_back(std::move(task));
  return true;
}

void TestingWorld::drain() {
  // Tasks run as the loop: lift the off-loop mark for their duration.
  bool was_off = std::exchange(t_off_loop, false);
  while (true) {
    // The lock is released before the task runs, so a task may post, log or query the world
    // without deadlocking; tasks it posts run in this same drain, in order.
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) break;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    task();
  }
  t_off_loop = was_off;
}

std::size_t TestingWorld::pending_posts() const {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

// Runs the queued bodies oldest first on the calling thread, each marked off the loop and on its
// own clock, which starts at its spawn time. Bodies spawned meanwhile join the queue and run in
// this same call.
void TestingWorld::run_spawned_threads() {
  while (true) {
    std::pair<std::chrono::milliseconds, std::function<void()>> next;
    {
      std::lock_guard lock(mutex_);
      if (spawned_.empty()) break;
      next = std::move(spawned_.front());
      spawned_.pop_front();
    }
    bool was_off = std::exchange(t_off_loop, true);
    t_clock = next.first;
    next.second();
    t_off_loop = was_off;
    // Posts are drained as the loop while the body's clock is still set, so their log lines carry
    // the body's time.
    drain();
    t_clock.reset();
  }
}

std::size_t TestingWorld::pending_threads() const {
  std::lock_guard lock(mutex_);
  return spawned_.size();
}

// The queues are swapped out under the lock and destroyed after it is released, so the dropped
// tasks are destroyed without the world's mutex held.
void TestingWorld::discard_pending() {
  std::deque<std::function<void()>> posted;
  std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> spawned;
  {
    std::lock_guard lock(mutex_);
    posted.swap(posted_);
    spawned.swap(spawned_);
  }
}

// Only the next spawn fails, because spawn_thread clears the error when it uses it.
void TestingWorld::fail_next_spawn(std::string error) {
  std::lock_guard lock(mutex_);
  spawn_error_ = std::move(error);
}

// The error stays armed for every later creation with this label.
void TestingWorld::fail_window(std::string label, std::string error) {
  std::lock_guard lock(mutex_);
  window_errors_[std::move(label)] = std::move(error);
}

void TestingWorld::fail_display(std::string error) {
  std::lock_guard lock(mutex_);
  display_error_ = std::move(error);
}

void TestingWorld::fail_loop_start(int code) {
  std::lock_guard lock(mutex_);
  loop_start_error_ = code;
}

// Null for an unknown label, including an early window's. The pointer stays valid while the world
// keeps the record, that is, until a window with the same label replaces it.
TestWindow* TestingWorld::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> TestingWorld::created_labels() const {
  std::lock_guard lock(mutex_);
  return created_;
}

// Each fire_ method needs a known window and the loop thread. A destroyed window, or one without
// the callback, gets nothing.
void TestingWorld::fire_page_load(const std::string& label, PageLoadPhase phase, const std::string& uri) {
  auto* w = window(label);
  assert(w && is_loop_thread());
  if (!w->destroyed && w->events.page_load) w->events.page_load(phase, uri);
}

bool TestingWorld::fire_navigation(const std::string& label, const std::string& uri) {
  auto* w = window(label);
  assert(w && is_loop_thread());
  // A navigation with no callback to judge it, or on a destroyed window, counts as allowed.
  if (w->destroyed || !w->events.navigation) return true;
  return w->events.navigation(uri);
}

void TestingWorld::fire_close_requested(const std::string& label) {
  auto* w = window(label);
  assert(w && is_loop_thread());
  if (!w->destroyed && w->events.close_requested) w->events.close_requested();
}

void TestingWorld::fire_page_committed(const std::string& label) {
  auto* w = window(label);
  assert(w && is_loop_thread());
  if (!w->destroyed && w->events.page_committed) w->events.page_committed();
}

void TestingWorld::fire_moved(const std::string& label, PhysicalPosition position) {
  auto* w = window(label);
  assert(w && is_loop_thread());
  if (w->destroyed) return;
  // Unlike a call through the handle, this is not logged; the stored state changes even when no
  // moved callback is set.
  w->state.outer_position = position;
  w->state.inner_position = position;
  if (w->events.moved) w->events.moved(position);
}

void TestingWorld::fire_resized(const std::string& label, PhysicalSize size) {
  auto* w = window(label);
  assert(w && is_loop_thread());
  if (w->destroyed) return;
  w->state.inner_size = size;
  w->state.outer_size = size;
  if (w->events.resized) w->events.resized(size);
}

// The primary index is not checked here, only when primary_monitor reads it.
void TestingWorld::set_monitors(std::vector<MonitorInfo> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_monitor_ = primary;
}

void TestingWorld::set_cursor_position(std::optional<PhysicalPosition> position) {
  std::lock_guard lock(mutex_);
  cursor_ = position;
}

void TestingWorld::add_decodable_image(std::string bytes, RgbaImage image) {
  std::lock_guard lock(mutex_);
  decodable_[std::move(bytes)] = std::move(image);
}

bool TestingWorld::quit_called() const {
  std::lock_guard lock(mutex_);
  return quit_called_;
}
// Returns whatever quit_code_ holds, whether or not quit was ever called.
int TestingWorld::quit_code() const {
  std::lock_guard lock(mutex_);
  return quit_code_;
}
bool TestingWorld::init_called() const {
  std::lock_guard lock(mutex_);
  return init_called_;
}
bool TestingWorld::display_opened() const {
  std::lock_guard lock(mutex_);
  return display_opened_;
}
BackendOptions TestingWorld::init_options() const {
  std::lock_guard lock(mutex_);
  return init_options_;
}

// The early windows in the order they were shown, with repeated labels kept.
std::vector<std::pair<std::string, WindowOptions>> TestingWorld::early_windows() const {
  std::lock_guard lock(mutex_);
  return early_windows_;
}

}  // namespace velmo::testing
