// The GTK backend of the engine module: its windows (native_window.h) are
// GtkWindows holding one WebKitWebView each, all on the GLib main loop of the
// thread that calls run(); every callback runs on that thread. Its parts: the
// loop in gtk_backend.cpp, the windows in native_window.cpp, their navigations
// in navigation_gate.cpp, the page bridge's scheme in ipc_scheme.cpp.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velmo/backend/gtk/engine/gtk_handles.h"
#include "velmo/backend/gtk/shared/engine_hooks.h"
#include "velmo/core/backend.h"
#include "velmo/os/linux/glib_handles.h"

namespace velmo::gtk {

class GtkNativeWindow;

class GtkBackend final : public Backend {
 public:
  // With what it takes from the program, and the window shown before the
  // backend started (see launcher/), if any, and the reference to it, which
  // the backend takes over.
  GtkBackend(const EngineHooks& hooks, std::string early_label, glib::GObjectPtr<GtkWidget> early_toplevel);
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  Result<void> init(const BackendOptions& options) override;
  Result<std::unique_ptr<NativeWindow>> create_window(const NativeWindowOptions& options,
                                                      NativeWindowEvents events) override;
  bool post(std::function<void()> task) override;
  bool is_loop_thread() const override;
  int run(std::function<void()> on_ready) override;
  void quit(int code) override;
  std::vector<MonitorInfo> monitors() const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::optional<PhysicalPosition> cursor_position() const override;
  Result<RgbaImage> decode_image(std::string_view bytes) const override;

  // The thread that owns the toolkit: the one that called init and runs the
  // loop. Windows are read there also once the loop has ended (the exit
  // handlers run there), so this is wider than is_loop_thread.
  bool on_toolkit_thread() const { return std::this_thread::get_id() == toolkit_thread_; }
  // Ends the process, naming the function, when not on that thread.
  void require_toolkit_thread(std::string_view function) const;

  const EngineHooks& hooks() const { return hooks_; }

  void forget(GtkNativeWindow* w);
  WebKitWebView* any_webview() const;
  GtkNativeWindow* find(WebKitWebView* view) const;
  WebKitWebContext* context() const { return context_.get(); }
  const BackendOptions& options() const { return options_; }
  GdkPixbuf* icon() const { return icon_.get(); }
  // The window shown before the backend started, with a reference to it,
  // once, for the window of its label; nothing for every other, and nothing
  // when it has been closed meanwhile.
  glib::GObjectPtr<GtkWidget> take_early_window(const std::string& label);

 private:
  static gboolean ready(gpointer self);
  // A signal that asks the program to end, and the end it leads to.
  static gboolean end_requested(gpointer self);
  static gboolean end_when_idle(gpointer self);
  static gboolean drain(gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer self);
  // The page bridge's scheme (ipc_scheme.cpp).
  static void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer self);

  EngineHooks hooks_;
  BackendOptions options_;
  std::string early_label_;
  std::unique_ptr<ToplevelPtr> early_toplevel_;
  glib::GObjectPtr<WebKitWebContext> context_;
  glib::GObjectPtr<GdkPixbuf> icon_;
  std::vector<GtkNativeWindow*> windows_;

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool ended_ = false;

  std::atomic<bool> running_{false};
  std::thread::id toolkit_thread_;
  std::thread::id loop_thread_;
  std::function<void()> on_ready_;
  bool quit_requested_ = false;
  int exit_code_ = 0;
  // The end that a signal asked for, once the loop has nothing else to do.
  std::optional<SourceId> end_when_idle_;
};

}  // namespace velmo::gtk
