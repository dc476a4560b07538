// The narrow interface between the portable framework and a windowing backend
// (GTK + WebKitGTK in velmo/backend/gtk, in memory in velmo/backend/testing).
// Checks and bookkeeping live above it, in velmo/core.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/core/ipc.h"
#include "velmo/core/window_spec.h"
#include "velmo/support/result.h"

namespace velmo {

struct BackendOptions {
  // Folder that keeps the web views' own data (cookies, storage, cache);
  // empty: the engine chooses.
  std::string webview_data_dir;
  // The engine's automation mode (so a WebDriver can drive the windows).
  bool automation = false;
  // Preferred languages of the web views, BCP 47 tags in order.
  std::vector<std::string> languages;
  // The icon of windows that have none of their own: width × height RGBA.
  const unsigned char* default_icon_rgba = nullptr;
  int default_icon_width = 0;
  int default_icon_height = 0;
  // Where the backend writes a failure it cannot return (standard error when none).
  std::ostream* diagnostics = nullptr;
};

// What a backend needs to create a window: the spec with its URL resolved and
// the full list of page scripts in injection order.
struct NativeWindowOptions : WindowOptions {
  std::string label;
  std::string url;
  std::vector<PageScript> page_scripts;
};

// Screen coordinates and sizes in physical (device) pixels.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// Events a native window reports, always on the loop thread.
struct NativeWindowEvents {
  // A load of the main frame started or finished (finished also after a
  // failed load), with the URI the web view shows.
  std::function<void(PageLoadPhase, const std::string& uri)> page_load;
  // A top-level navigation of the main frame is about to happen; false cancels.
  std::function<bool(const std::string& uri)> navigation;
  // The user (or a close request) asks to close the window.
  std::function<void()> close_requested;
  // The native window is gone.
  std::function<void()> destroyed;
  // A request of the page bridge's scheme from this window's web view; the
  // reply may come later and from any thread.
  std::function<void(IpcHttpRequest, std::function<void(IpcHttpResponse)>)> ipc_request;
  // A message of the script-message channel, with the web view's top-level URI.
  std::function<void(const std::string& message, const std::string& top_level_uri)> ipc_message;
  // The main frame committed a new document: the page that was there is gone,
  // and with it every callback it had registered.
  std::function<void()> page_committed;
  // The window's outer top-left corner moved (physical screen coordinates).
  std::function<void(PhysicalPosition)> moved;
  // The window's inner size changed (physical pixels).
  std::function<void(PhysicalSize)> resized;
};

enum class WindowMessage {
  Show,
  Hide,
  Unminimize,
  Focus,
  Close,
  Maximize,
  Unmaximize,
  Fullscreen,
  Unfullscreen,
  Decorate,
  Undecorate,
};

struct MonitorInfo {
  std::optional<std::string> name;  // the model, when the display reports one
  PhysicalPosition position;
  PhysicalSize size;
  // The part not taken by panels and docks.
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1;
};

// What a window reports about itself, read in one go.
struct NativeWindowState {
  std::string title;
  // The client area (inner) and the frame the desktop draws around it (outer).
  PhysicalPosition inner_position;
  PhysicalPosition outer_position;
  PhysicalSize inner_size;
  PhysicalSize outer_size;
  // The web view's place inside the window and its size.
  PhysicalPosition webview_position;
  PhysicalSize webview_size;
  double scale_factor = 1;
  Theme theme = Theme::Light;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool enabled = true;
  bool always_on_top = false;
};

// A decoded image: width × height pixels, RGBA, rows from the top.
struct RgbaImage {
  std::string rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  // All of these run on the loop thread.
  virtual void apply(WindowMessage message) = 0;
  virtual void run_script(const std::string& script) = 0;
  virtual bool is_visible() const = 0;
  virtual NativeWindowState state() const = 0;
  // Places the window's outer top-left corner; the window manager may place it
  // elsewhere.
  virtual void set_outer_position(PhysicalPosition position) = 0;
  // Gives the window this inner size; a maximised window leaves the maximised
  // state to take it.
  virtual void set_inner_size(PhysicalSize size) = 0;
  // Begins a move of the window by the pointer, as a press of the main button
  // on a title bar would; fails when the window is not shown.
  virtual Result<void> start_dragging() = 0;
  // Opens the web view's inspector, or closes it when it is open.
  virtual void toggle_devtools() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Once, on the thread that will run the loop, before any window. Needs no
  // display: the plugins are initialised after it, and a second start hands
  // over to the running instance there, also where there is no display.
  virtual Result<void> init(const BackendOptions& options) = 0;
  // Once, after init and the plugins' initialisation, unless start-up ended
  // there: connects to the window system (opens the display).
  virtual Result<void> open_display() { return ok(); }
  virtual Result<std::unique_ptr<NativeWindow>> create_window(const NativeWindowOptions& options,
                                                              NativeWindowEvents events) = 0;
  // From any thread: runs the task on the loop thread, in posting order.
  // False when the loop has ended and the task was dropped.
  virtual bool post(std::function<void()> task) = 0;
  virtual bool is_loop_thread() const = 0;
  // Runs the loop on the calling thread; calls on_ready once when it is ready.
  // Returns the exit code when the loop ends.
  virtual int run(std::function<void()> on_ready) = 0;
  // Loop thread: ends the loop with the code.
  virtual void quit(int code) = 0;
  // After open_display, before run: puts a window on screen at once, with the options
  // it will be built with; the window of that label built later is this one.
  // A backend that cannot show a window before its loop runs ignores it.
  virtual void show_early_window(const std::string& /*label*/, const WindowOptions& /*options*/) {}

  // Loop thread, after init.
  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual std::optional<MonitorInfo> primary_monitor() const = 0;
  virtual std::optional<PhysicalPosition> cursor_position() const = 0;
  // Decodes an image file held in memory (PNG and what else the platform
  // reads). Images above the limits are refused before their pixels are made.
  virtual Result<RgbaImage> decode_image(std::string_view bytes) const = 0;
};

// Decoded images larger than these are refused.
inline constexpr std::uint32_t MAX_IMAGE_SIDE = 16384;
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 1ull << 25;

}  // namespace velmo
