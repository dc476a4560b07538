// A window of the GTK backend (gtk_backend.h): a toplevel holding one web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

#include "velmo/backend/gtk/engine/navigation_gate.h"
#include "velmo/backend/gtk/engine/placement_reports.h"
#include "velmo/backend/gtk/shared/toplevel_ptr.h"
#include "velmo/core/backend.h"
#include "velmo/os/linux/glib_handles.h"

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
  // Judges the main frame's navigations with events_.navigation, and knows
  // the page the message channel's calls come from.
  NavigationGate gate_{events_.navigation};
  WebKitWebInspector* inspector_ = nullptr;  // the web view's own; set once the page asked for it
  bool inspector_open_ = false;
  // Whether the window is maximised when it is next shown: GDK reports the
  // state of mapped windows only.
  mutable bool maximized_when_shown_ = false;
  // What the window reports of its place and size.
  PlacementReports placement_;
};

}  // namespace velmo::gtk
