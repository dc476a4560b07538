// A window of the GTK backend: a GtkWindow holding one WebKitWebView. Its
// navigations are judged by its NavigationGate (navigation_gate.cpp). Every
// callback below runs on the loop's thread.
#include "velmo/backend/gtk/engine/native_window.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "velmo/backend/gtk/engine/display_units.h"
#include "velmo/backend/gtk/engine/gtk_backend.h"

namespace velmo::gtk {
namespace {

GdkRGBA to_gdk(const Rgba& c) {
  return {c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
}

bool dark_theme() {
  gboolean prefer_dark = FALSE;
  gchar* raw_name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &raw_name, nullptr);
  const glib::GCharPtr name(raw_name);
  // Dark variants of a theme are named "<theme>-dark" (Adwaita-dark).
  bool dark = prefer_dark;
  if (name != nullptr) {
    const std::size_t n = std::strlen(name.get());
    dark = dark || (n >= 5 && g_ascii_strcasecmp(name.get() + n - 5, "-dark") == 0);
  }
  return dark;
}

// GDK places and sizes windows in application pixels.
int logical(std::int64_t v, int scale) {
  return static_cast<int>(v / (scale > 0 ? scale : 1));
}

// The outer top-left corner of a realised toplevel: that of the frame the
// window manager put around it, asked of the server (the coordinates of a
// configure event are relative to that frame).
PhysicalPosition outer_place(GtkWidget* widget) {
  const int scale = gtk_widget_get_scale_factor(widget);
  GdkRectangle frame{};
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_get_frame_extents(gdk, &frame);
  return {physical(frame.x, scale), physical(frame.y, scale)};
}

}  // namespace

GtkNativeWindow::GtkNativeWindow(GtkBackend& backend, const NativeWindowOptions& o, NativeWindowEvents events)
    : backend_(backend), label_(o.label), events_(std::move(events)), window_(backend.take_early_window(o.label)) {
  backend.hooks().startup_mark("window create", o.label);
  backend.hooks().configure_toplevel(window_.window(), o.label, o);
  if (GdkPixbuf* icon = backend.icon()) gtk_window_set_icon(window_.window(), icon);

  glib::GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler(content.get(), "ipc");
  g_signal_connect(content.get(), "script-message-received::ipc", G_CALLBACK(&GtkNativeWindow::on_script_message),
                   this);
  content_ = glib::GObjectPtr<WebKitUserContentManager>::ref(content.get());
  for (const auto& script : o.page_scripts) {
    auto frames = script.frames == ScriptFrames::MainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                               : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    const UserScriptPtr s(webkit_user_script_new(script.source.c_str(), frames,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), s.get());
  }
  // Web views of one application share a web process where the engine allows.
  WebKitWebView* related = backend.any_webview();
  const gboolean automation = backend.options().automation ? TRUE : FALSE;
  // The web view is a floating widget: sunk into our reference, which the
  // window's container shares while the window is there.
  webview_ = glib::GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(
      related != nullptr ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                        content.get(), "is-controlled-by-automation", automation, nullptr)
                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend.context(), "user-content-manager",
                                        content.get(), "is-controlled-by-automation", automation, nullptr))));
  backend.hooks().startup_mark("webview created", o.label);
  WebKitSettings* settings = webkit_web_view_get_settings(webview_.get());
  // The offline page is sent in by a script as a data: URL.
  webkit_settings_set_allow_top_navigation_to_data_urls(settings, TRUE);
  if (o.webview_background_color) {
    GdkRGBA rgba = to_gdk(*o.webview_background_color);
    webkit_web_view_set_background_color(webview_.get(), &rgba);
  }
  g_signal_connect(webview_.get(), "load-changed", G_CALLBACK(&GtkNativeWindow::on_load_changed), this);
  g_signal_connect(webview_.get(), "load-failed", G_CALLBACK(&GtkNativeWindow::on_load_failed), this);
  g_signal_connect(webview_.get(), "decide-policy", G_CALLBACK(&GtkNativeWindow::on_decide_policy), this);
  g_signal_connect(webview_.get(), "create", G_CALLBACK(&GtkNativeWindow::on_create), this);
  g_signal_connect(webview_.get(), "user-message-received", G_CALLBACK(&GtkNativeWindow::on_user_message), this);
  // The first load starts the engine's processes, which take longer to start
  // than anything below: it goes first.
  webkit_web_view_load_uri(webview_.get(), o.url.c_str());

  gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(webview_.get()));

  if (o.inner_size) {
    const int w = static_cast<int>(o.inner_size->width), h = static_cast<int>(o.inner_size->height);
    if (o.resizable) {
      gtk_window_set_default_size(window_.window(), w, h);
    } else {
      // A window the user cannot resize takes its child's size.
      gtk_widget_set_size_request(GTK_WIDGET(webview_.get()), w, h);
    }
  }

  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(&GtkNativeWindow::on_delete), this);
  g_signal_connect(window_.get(), "configure-event", G_CALLBACK(&GtkNativeWindow::on_configure), this);
  g_signal_connect(window_.get(), "map-event", G_CALLBACK(&GtkNativeWindow::on_map_event), this);
  g_signal_connect(window_.get(), "unmap-event", G_CALLBACK(&GtkNativeWindow::on_unmap_event), this);
  // A window shown before it was handed over (the early window) is placed.
  if (gtk_widget_get_mapped(window_.get())) (void)placement_.mapped(outer_place(window_.get()));
  g_signal_connect(window_.get(), "destroy", G_CALLBACK(&GtkNativeWindow::on_destroy), this);

  if (o.maximized) gtk_window_maximize(window_.window());
  maximized_when_shown_ = o.maximized;
  gtk_widget_show(GTK_WIDGET(webview_.get()));
  if (!o.focused) gtk_window_set_focus_on_map(window_.window(), FALSE);
  if (o.visible) gtk_widget_show(window_.get());
  backend.hooks().startup_mark("window built", o.label);
}

GtkNativeWindow::~GtkNativeWindow() {
  backend_.forget(this);
  g_signal_handlers_disconnect_by_data(webview_.get(), this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (inspector_) g_signal_handlers_disconnect_by_data(inspector_, this);
  // The owners destroy the window (unless it is gone) and release the view.
}

void GtkNativeWindow::require_toolkit_thread(std::string_view function) const {
  backend_.require_toolkit_thread(function);
}

bool GtkNativeWindow::is_visible() const {
  require_toolkit_thread("GtkNativeWindow::is_visible");
  return gtk_widget_get_visible(window_.get());
}

void GtkNativeWindow::apply(WindowMessage message) {
  require_toolkit_thread("GtkNativeWindow::apply");
  if (destroyed()) return;
  GtkWindow* w = window_.window();
  switch (message) {
    case WindowMessage::Show:
      gtk_widget_show(window_.get());
      break;
    case WindowMessage::Hide:
      gtk_widget_hide(window_.get());
      // Done by the window system before this returns, not only sent: a
      // hand-over starts an installer and ends the process right after
      // hiding every window, and the windows must be gone before it starts.
      gdk_display_sync(gtk_widget_get_display(window_.get()));
      break;
    case WindowMessage::Unminimize:
      gtk_window_deiconify(w);
      break;
    case WindowMessage::Focus:
      gtk_window_present(w);
      break;
    case WindowMessage::Close:
      gtk_widget_destroy(window_.get());
      break;
    case WindowMessage::Maximize:
      gtk_window_maximize(w);
      maximized_when_shown_ = true;
      break;
    case WindowMessage::Unmaximize:
      gtk_window_unmaximize(w);
      maximized_when_shown_ = false;
      break;
    case WindowMessage::Fullscreen:
      gtk_window_fullscreen(w);
      break;
    case WindowMessage::Unfullscreen:
      gtk_window_unfullscreen(w);
      break;
    case WindowMessage::Decorate:
      gtk_window_set_decorated(w, TRUE);
      break;
    case WindowMessage::Undecorate:
      gtk_window_set_decorated(w, FALSE);
      break;
  }
}

void GtkNativeWindow::run_script(const std::string& script) {
  require_toolkit_thread("GtkNativeWindow::run_script");
  if (destroyed()) return;
  // Before the web view has begun its first load there is no document to
  // run in: the script waits for it.
  if (!load_seen_) {
    queued_scripts_.push_back(script);
    return;
  }
  webkit_web_view_evaluate_javascript(webview_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkNativeWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (!w->load_seen_) {
    w->load_seen_ = true;
    for (auto& s : std::exchange(w->queued_scripts_, {})) w->run_script(s);
  }
  static constexpr std::string_view LOAD_STAGES[] = {"load started", "load redirected", "load committed",
                                                     "load finished"};
  const auto stage = static_cast<std::size_t>(event);
  if (stage < std::size(LOAD_STAGES)) w->backend_.hooks().startup_mark(LOAD_STAGES[stage], w->label_);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string text = uri ? uri : "";
  w->gate_.load_changed(view, event, text);
  if (event == WEBKIT_LOAD_STARTED && w->events_.page_load) w->events_.page_load(PageLoadPhase::Started, text);
  if (event == WEBKIT_LOAD_COMMITTED && w->events_.page_committed) w->events_.page_committed();
  if (event == WEBKIT_LOAD_FINISHED && w->events_.page_load) w->events_.page_load(PageLoadPhase::Finished, text);
}

gboolean GtkNativeWindow::on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                         gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (w->gate_.load_failed(event, uri, error)) return TRUE;
  // The engine's own error page is unstyled text on a transparent page, which
  // vanishes on a dark web view background: the same message, legible.
  const glib::GCharPtr message(g_markup_escape_text(error->message, -1));
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;background:#000;color:#e6e6ea;"
      "font:14px system-ui,sans-serif}body{padding:16px}</style></head><body>";
  html += message.get();
  html += "</body></html>";
  webkit_web_view_load_alternate_html(view, html.c_str(), uri, nullptr);
  return TRUE;
}

gboolean GtkNativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  return static_cast<GtkNativeWindow*>(self)->gate_.decide_policy(decision, type) ? TRUE : FALSE;
}

gboolean GtkNativeWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  return static_cast<GtkNativeWindow*>(self)->gate_.user_message(message) ? TRUE : FALSE;
}

GtkWidget* GtkNativeWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // window.open and targeted links: handled by opening nothing.
  return nullptr;
}

gboolean GtkNativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (w->events_.close_requested) w->events_.close_requested();
  return TRUE;  // the framework decides and destroys the window itself
}

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer self) {
  // The window's owner has marked it destroyed already (its watch was
  // connected first); a destroy is reported once.
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (w->events_.destroyed) w->events_.destroyed();
}

void GtkNativeWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!w->events_.ipc_message || !jsc_value_is_string(value)) return;
  // The length is asked of the engine, so that a message that is over the
  // limit in characters already is dropped before it is copied out.
  glib::GObjectPtr<JSCValue> length_of(
      jsc_context_evaluate(jsc_value_get_context(value), "(function (s) { return s.length; })", -1));
  glib::GObjectPtr<JSCValue> length(
      length_of ? jsc_value_function_call(length_of.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE) : nullptr);
  if (!length || !jsc_value_is_number(length.get()) ||
      jsc_value_to_double(length.get()) > static_cast<double>(bridge::CHANNEL_MESSAGE_LIMIT)) {
    return;
  }
  glib::GCharPtr text(jsc_value_to_string(value));
  // The channel names no sender: see NavigationGate::channel_sender.
  w->events_.ipc_message(text ? text.get() : "", w->gate_.channel_sender());
}

// ---- queries and the granted actions ----

NativeWindowState GtkNativeWindow::state() const {
  require_toolkit_thread("GtkNativeWindow::state");
  NativeWindowState s;
  if (destroyed()) return s;
  GtkWindow* w = window_.window();
  const int scale = gtk_widget_get_scale_factor(window_.get());
  s.scale_factor = scale;
  const char* title = gtk_window_get_title(w);
  s.title = title ? title : "";
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  s.inner_size = {physical_extent(width, scale), physical_extent(height, scale)};
  s.webview_size = s.inner_size;

  if (GdkWindow* gdk = gtk_widget_get_window(window_.get())) {
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    s.inner_position = {physical(x, scale), physical(y, scale)};
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    if (frame.width >= width && frame.height >= height) {
      s.outer_position = {physical(frame.x, scale), physical(frame.y, scale)};
      s.outer_size = {physical_extent(frame.width, scale), physical_extent(frame.height, scale)};
    } else {
      // Not yet placed by the window manager: no frame to speak of.
      s.outer_position = s.inner_position;
      s.outer_size = s.inner_size;
    }
    const GdkWindowState st = gdk_window_get_state(gdk);
    s.minimized = st & GDK_WINDOW_STATE_ICONIFIED;
    s.maximized = st & GDK_WINDOW_STATE_MAXIMIZED;
    s.fullscreen = st & GDK_WINDOW_STATE_FULLSCREEN;
    s.always_on_top = st & GDK_WINDOW_STATE_ABOVE;
    if (gtk_widget_get_mapped(window_.get())) {
      maximized_when_shown_ = s.maximized;
    } else {
      s.maximized = maximized_when_shown_;
    }
  } else {
    // Never shown: the place and size it will be shown at.
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    s.inner_position = s.outer_position = {physical(x, scale), physical(y, scale)};
    s.outer_size = s.inner_size;
    s.maximized = maximized_when_shown_;
  }
  if (gtk_widget_get_realized(GTK_WIDGET(webview_.get()))) {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(webview_.get()), &a);
    s.webview_position = {physical(a.x, scale), physical(a.y, scale)};
    s.webview_size = {physical_extent(a.width, scale), physical_extent(a.height, scale)};
  }
  s.theme = dark_theme() ? Theme::Dark : Theme::Light;
  s.visible = gtk_widget_get_visible(window_.get());
  s.focused = gtk_window_is_active(w);
  s.decorated = gtk_window_get_decorated(w);
  s.resizable = gtk_window_get_resizable(w);
  // GTK 3 has no separate flags: a window the user may resize may be
  // maximised, and every normal window may be minimised.
  s.maximizable = s.resizable;
  s.minimizable = gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_NORMAL;
  s.closable = gtk_window_get_deletable(w);
  s.enabled = gtk_widget_get_sensitive(window_.get());
  return s;
}

void GtkNativeWindow::set_outer_position(PhysicalPosition position) {
  require_toolkit_thread("GtkNativeWindow::set_outer_position");
  if (destroyed()) return;
  const int scale = gtk_widget_get_scale_factor(window_.get());
  // With the default gravity this places the frame's top-left corner; before
  // the window is shown it overrides the centring.
  gtk_window_move(window_.window(), logical(position.x, scale), logical(position.y, scale));
}

void GtkNativeWindow::set_inner_size(PhysicalSize size) {
  require_toolkit_thread("GtkNativeWindow::set_inner_size");
  if (destroyed()) return;
  const int scale = gtk_widget_get_scale_factor(window_.get());
  const int width = std::max(1, logical(size.width, scale));
  const int height = std::max(1, logical(size.height, scale));
  // A size is a normal window's: the window leaves the maximised state (also
  // one it only takes when shown) to take it.
  GtkWindow* w = window_.window();
  if (maximized_when_shown_ || state().maximized) gtk_window_unmaximize(w);
  maximized_when_shown_ = false;
  gtk_window_resize(w, width, height);
}

void GtkNativeWindow::report(const PlacementReports::Changes& changes) {
  // Copies: a handler may close the window.
  auto on_moved = events_.moved;
  auto on_resized = events_.resized;
  if (changes.moved && on_moved) on_moved(*changes.moved);
  if (changes.resized && on_resized) on_resized(*changes.resized);
}

gboolean GtkNativeWindow::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (w->destroyed()) return FALSE;
  const int scale = gtk_widget_get_scale_factor(widget);
  const PhysicalPosition place = outer_place(widget);
  const PhysicalSize size{physical_extent(event->width, scale), physical_extent(event->height, scale)};
  w->report(w->placement_.configured(place, size));
  return FALSE;
}

gboolean GtkNativeWindow::on_map_event(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (w->destroyed()) return FALSE;
  w->report(w->placement_.mapped(outer_place(widget)));
  return FALSE;
}

gboolean GtkNativeWindow::on_unmap_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkNativeWindow*>(self)->placement_.unmapped();
  return FALSE;
}

Result<void> GtkNativeWindow::start_dragging() {
  require_toolkit_thread("GtkNativeWindow::start_dragging");
  GdkWindow* gdk = destroyed() ? nullptr : gtk_widget_get_window(window_.get());
  if (gdk == nullptr || !gtk_widget_get_visible(window_.get())) return Error{"the window is not shown"};
  GdkDevice* pointer = pointer_device(gtk_widget_get_display(window_.get()));
  if (pointer == nullptr) return Error{"there is no pointer"};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The page asks while the main button is still down from its press.
  gdk_window_begin_move_drag_for_device(gdk, pointer, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  return ok();
}

void GtkNativeWindow::toggle_devtools() {
  require_toolkit_thread("GtkNativeWindow::toggle_devtools");
  if (destroyed()) return;
  if (inspector_ == nullptr) {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(webview_.get()), TRUE);
    inspector_ = webkit_web_view_get_inspector(webview_.get());
    g_signal_connect(inspector_, "closed", G_CALLBACK(&GtkNativeWindow::on_inspector_closed), this);
  }
  if (inspector_open_) {
    webkit_web_inspector_close(inspector_);
    inspector_open_ = false;
  } else {
    webkit_web_inspector_show(inspector_);
    inspector_open_ = true;
  }
}

void GtkNativeWindow::on_inspector_closed(WebKitWebInspector*, gpointer self) {
  static_cast<GtkNativeWindow*>(self)->inspector_open_ = false;
}

}  // namespace velmo::gtk
