// The narrow interface between the portable framework and a windowing backend
// (GTK + WebKitGTK in velmo/backend/gtk, in memory in velmo/backend/testing).
// Checks and bookkeeping live above it, in velmo/core.
#pragma once

#include <functional>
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
};

// What a backend needs to create a window: the spec with its URL resolved and
// the full list of page scripts in injection order.
struct NativeWindowOptions {
  std::string label;
  std::string url;
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<double> min_inner_width;
  std::optional<double> min_inner_height;
  bool centered = false;
  std::optional<Theme> theme;
  std::optional<Rgba> background_color;
  std::optional<Rgba> webview_background_color;
  bool resizable = true;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  bool drag_drop_handler = true;
  std::vector<PageScript> page_scripts;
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
};

enum class WindowMessage { Show, Hide, Unminimize, Focus, Close };

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  // All of these run on the loop thread.
  virtual void apply(WindowMessage message) = 0;
  virtual void run_script(const std::string& script) = 0;
  virtual void load_url(const std::string& url) = 0;
  virtual bool is_visible() const = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Once, on the thread that will run the loop, before any window.
  virtual Result<void> init(const BackendOptions& options) = 0;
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
};

}  // namespace velmo
