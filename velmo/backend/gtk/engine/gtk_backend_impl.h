// The GTK backend's classes, shared by its source files (the backend and its
// windows in gtk_backend.cpp, the bridge's scheme in ipc_scheme.cpp). Windows
// are GtkWindows holding one WebKitWebView each, all on the GLib main loop of
// the thread that calls run(); every callback runs on that thread.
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
#include "velmo/backend/gtk/engine/placement_reports.h"
#include "velmo/backend/gtk/shared/engine_hooks.h"
#include "velmo/core/backend.h"
#include "velmo/os/linux/glib_handles.h"
#include "velmo/support/unique_fd.h"

namespace velmo::gtk {

class GtkBackend;

class GtkNativeWindow final : public NativeWindow {
 public:
  GtkNativeWindow(GtkBackend& backend, const NativeWindowOptions& options, NativeWindowEvents events);
  ~GtkNativeWindow() override;
  GtkNativeWindow(const GtkNativeWindow&) = delete;
  GtkNativeWindow& operator=(const GtkNativeWindow&) = delete;

  void apply(WindowMessage message) override;
  void run_script(const std::string& script) override;
  void load_url(const std::string& url) override;
  bool is_visible() const override;
  NativeWindowState state() const override;
  void set_outer_position(PhysicalPosition position) override;
  void set_inner_size(PhysicalSize size) override;
  Result<void> start_dragging() override;
  void toggle_devtools() override;

  WebKitWebView* webview() const { return webview_.get(); }
  const std::string& label() const { return label_; }
  const NativeWindowEvents& events() const { return events_; }

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer self);
  static gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer self);
  void report(const PlacementReports::Changes& changes);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_inspector_closed(WebKitWebInspector*, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  // Whether a top-level request the web process asks about may leave.
  bool judge_main_frame_request(const std::string& uri);
  // Every method of the NativeWindow interface starts here.
  void require_toolkit_thread(std::string_view function) const;
  bool destroyed() const { return window_.destroyed(); }

  GtkBackend& backend_;
  std::string label_;
  NativeWindowEvents events_;
  glib::GObjectPtr<WebKitUserContentManager> content_;
  ToplevelPtr window_;  // after backend_: it may be the backend's early window
  glib::GObjectPtr<WebKitWebView> webview_;
  bool load_seen_ = false;
  std::vector<std::string> queued_scripts_;
  // The page the main frame shows (its URI when it committed), and whether a
  // navigation away from it has begun: the message channel's calls are judged
  // by the committed page, and refused while the next one is on its way.
  std::string committed_uri_;
  bool navigating_ = false;
  // Our end of the socket on which the web process awaits our answers about
  // its page's top-level requests (see navigation_gate_protocol.h); shared, so
  // that a handler that closes the window cannot pull it from under an answer.
  std::shared_ptr<support::UniqueFd> gate_socket_;
  WebKitWebInspector* inspector_ = nullptr;  // the web view's own; set once the page asked for it
  bool inspector_open_ = false;
  // Whether the window is maximised when it is next shown: GDK reports the
  // state of mapped windows only.
  mutable bool maximized_when_shown_ = false;
  // What the window reports of its place and size.
  PlacementReports placement_;
};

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
