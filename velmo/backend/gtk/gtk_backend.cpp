// Windows are GtkWindows holding one WebKitWebView each, all on the GLib main
// loop of the thread that calls run(). Every callback below runs on that
// thread.
#include "velmo/backend/gtk/gtk_backend.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmo/backend/gtk/gobject_ptr.h"
#include "velmo/backend/gtk/navigation_gate_protocol.h"
#include "velmo/backend/gtk/unique_fd.h"

namespace velmo::gtk {
namespace {

GdkRGBA to_gdk(const Rgba& c) {
  return {c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
}

bool has_scheme(std::string_view uri, std::string_view scheme_colon) {
  return uri.size() >= scheme_colon.size() &&
         g_ascii_strncasecmp(uri.data(), scheme_colon.data(), scheme_colon.size()) == 0;
}

bool is_network_uri(std::string_view uri) {
  return has_scheme(uri, "http:") || has_scheme(uri, "https:");
}

// The file the web-process extension is built as, in the folder
// "web-extensions" beside the program.
constexpr const char* WEB_EXTENSION_FILE = "libvelmo_web_extension.so";

std::string program_folder() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return {};
  gchar* dir = g_path_get_dirname(exe);
  std::string out = dir;
  g_free(dir);
  g_free(exe);
  return out;
}

class GtkBackend;

class GtkNativeWindow final : public NativeWindow {
 public:
  GtkNativeWindow(GtkBackend& backend, const NativeWindowOptions& options, NativeWindowEvents events);
  ~GtkNativeWindow() override;

  void apply(WindowMessage message) override;
  void run_script(const std::string& script) override;
  void load_url(const std::string& url) override;
  bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }
  NativeWindowState state() const override;
  void set_outer_position(PhysicalPosition position) override;
  void set_inner_size(PhysicalSize size) override;
  Result<void> start_dragging() override;
  void toggle_devtools() override;

  WebKitWebView* webview() const { return webview_; }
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
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_inspector_closed(WebKitWebInspector*, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  // Whether a top-level request the web process asks about may leave.
  bool judge_main_frame_request(const std::string& uri);

  std::string label_;
  NativeWindowEvents events_;
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list; we hold a reference too
  WebKitWebView* webview_ = nullptr;
  bool destroyed_ = false;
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
  std::shared_ptr<UniqueFd> gate_socket_;
  WebKitWebInspector* inspector_ = nullptr;  // the web view's own; set once the page asked for it
  bool inspector_open_ = false;
  // Whether the window is maximised when it is next shown: GDK reports the
  // state of mapped windows only.
  mutable bool maximized_when_shown_ = false;
  // What the window last reported of its place and size, so that a configure
  // event that changes neither reports nothing.
  std::optional<PhysicalPosition> reported_position_;
  std::optional<PhysicalSize> reported_size_;
};

class GtkBackend final : public Backend {
 public:
  Result<void> init(const BackendOptions& options) override {
    if (!gtk_init_check(nullptr, nullptr)) return Error{"failed to initialize GTK: cannot open the display"};
    options_ = options;

    GObjectPtr<WebKitWebsiteDataManager> data;
    if (!options.webview_data_dir.empty()) {
      const std::string base = options.webview_data_dir + "/webview";
      data = GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
          "base-data-directory", base.c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr));
    } else {
      data = GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new(nullptr));
    }
    context_ = GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));

    // Top-level navigations are judged in the web process, before their
    // request leaves, by our extension there.
    const std::string extensions = program_folder() + "/web-extensions";
    if (!g_file_test((extensions + "/" + WEB_EXTENSION_FILE).c_str(), G_FILE_TEST_IS_REGULAR)) {
      return Error{"the web-process extension is missing: " + extensions + "/" + WEB_EXTENSION_FILE};
    }
    webkit_web_context_set_web_extensions_directory(context_.get(), extensions.c_str());

    // The page bridge's endpoint. Secure, so that https pages may call it;
    // CORS-enabled, so that the answers reach them.
    webkit_web_context_register_uri_scheme(context_.get(), "ipc", &GtkBackend::on_ipc_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");

    if (!options.languages.empty()) {
      std::vector<const gchar*> langs;
      for (const auto& l : options.languages) langs.push_back(l.c_str());
      langs.push_back(nullptr);
      webkit_web_context_set_preferred_languages(context_.get(), langs.data());
    }
    if (options.automation) {
      webkit_web_context_set_automation_allowed(context_.get(), TRUE);
      g_signal_connect(context_.get(), "automation-started", G_CALLBACK(&GtkBackend::on_automation_started), this);
    }
    if (options.default_icon_rgba != nullptr && options.default_icon_width > 0) {
      // The pixels are static data: referenced, not copied.
      icon_ = GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_data(options.default_icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                             options.default_icon_width, options.default_icon_height,
                                                             options.default_icon_width * 4, nullptr, nullptr));
    }
    return ok();
  }

  Result<std::unique_ptr<NativeWindow>> create_window(const NativeWindowOptions& options,
                                                      NativeWindowEvents events) override {
    auto window = std::make_unique<GtkNativeWindow>(*this, options, std::move(events));
    windows_.push_back(window.get());
    return std::unique_ptr<NativeWindow>(std::move(window));
  }

  void forget(GtkNativeWindow* w) { std::erase(windows_, w); }
  WebKitWebView* any_webview() const { return windows_.empty() ? nullptr : windows_.front()->webview(); }
  GtkNativeWindow* find(WebKitWebView* view) const {
    for (auto* w : windows_)
      if (w->webview() == view) return w;
    return nullptr;
  }

  bool post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    tasks_.push_back(std::move(task));
    if (!scheduled_) {
      scheduled_ = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain, this, nullptr);
    }
    return true;
  }

  bool is_loop_thread() const override { return running_ && std::this_thread::get_id() == loop_thread_; }

  int run(std::function<void()> on_ready) override {
    loop_thread_ = std::this_thread::get_id();
    running_ = true;
    on_ready_ = std::move(on_ready);
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::ready, this, nullptr);
    if (!quit_requested_) gtk_main();
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      tasks_.clear();
    }
    running_ = false;
    return exit_code_;
  }

  void quit(int code) override {
    if (quit_requested_) return;
    quit_requested_ = true;
    exit_code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  std::vector<MonitorInfo> monitors() const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::optional<PhysicalPosition> cursor_position() const override;
  Result<RgbaImage> decode_image(std::string_view bytes) const override;

  WebKitWebContext* context() const { return context_.get(); }
  const BackendOptions& options() const { return options_; }
  GdkPixbuf* icon() const { return icon_.get(); }

 private:
  static gboolean ready(gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    auto on_ready = std::move(b->on_ready_);
    if (on_ready) on_ready();
    return G_SOURCE_REMOVE;
  }

  static gboolean drain(gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(b->mutex_);
      batch.swap(b->tasks_);
      b->scheduled_ = false;
    }
    for (auto& task : batch) task();
    return G_SOURCE_REMOVE;
  }

  // A WebDriver session drives the windows we already have: its new-window
  // requests get the "main" web view, else the first one.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, g_get_prgname() ? g_get_prgname() : "velmo");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_automation_web_view), self);
  }

  static WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    for (auto* w : b->windows_)
      if (w->label() == "main") return w->webview();
    return b->windows_.empty() ? nullptr : b->windows_.front()->webview();
  }

  static void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer self);

  BackendOptions options_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<GdkPixbuf> icon_;
  std::vector<GtkNativeWindow*> windows_;

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool ended_ = false;

  std::atomic<bool> running_{false};
  std::thread::id loop_thread_;
  std::function<void()> on_ready_;
  bool quit_requested_ = false;
  int exit_code_ = 0;
};

GtkBackend* g_backend = nullptr;

GtkNativeWindow::GtkNativeWindow(GtkBackend& backend, const NativeWindowOptions& o, NativeWindowEvents events)
    : label_(o.label), events_(std::move(events)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref(window_);
  gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
  // The label as the window role lets the desktop (and tests) tell windows apart.
  gtk_window_set_role(GTK_WINDOW(window_), o.label.c_str());
  if (o.theme) {
    // GTK 3 has no per-window theme variant: the preference is the application's.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", *o.theme == Theme::Dark, nullptr);
  }
  if (GdkPixbuf* icon = backend.icon()) gtk_window_set_icon(GTK_WINDOW(window_), icon);
  gtk_window_set_resizable(GTK_WINDOW(window_), o.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), o.decorations);
  if (o.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (o.min_inner_width || o.min_inner_height) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(o.min_inner_width.value_or(0));
    geometry.min_height = static_cast<int>(o.min_inner_height.value_or(0));
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (o.background_color) {
    const auto& c = *o.background_color;
    char css[128];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }", c.red, c.green, c.blue,
                  c.alpha / 255.0);
    GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler(content.get(), "ipc");
  g_signal_connect(content.get(), "script-message-received::ipc", G_CALLBACK(&GtkNativeWindow::on_script_message),
                   this);
  content_ = GObjectPtr<WebKitUserContentManager>::ref(content.get());
  for (const auto& script : o.page_scripts) {
    auto frames = script.frames == ScriptFrames::MainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                               : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    WebKitUserScript* s = webkit_user_script_new(script.source.c_str(), frames,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), s);
    webkit_user_script_unref(s);
  }
  // Web views of one application share a web process where the engine allows.
  WebKitWebView* related = backend.any_webview();
  if (related != nullptr) {
    webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                            content.get(), "is-controlled-by-automation",
                                            backend.options().automation ? TRUE : FALSE, nullptr));
  } else {
    webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend.context(),
                                            "user-content-manager", content.get(), "is-controlled-by-automation",
                                            backend.options().automation ? TRUE : FALSE, nullptr));
  }
  g_object_ref_sink(webview_);
  WebKitSettings* settings = webkit_web_view_get_settings(webview_);
  // The offline page is sent in by a script as a data: URL.
  webkit_settings_set_allow_top_navigation_to_data_urls(settings, TRUE);
  if (o.webview_background_color) {
    GdkRGBA rgba = to_gdk(*o.webview_background_color);
    webkit_web_view_set_background_color(webview_, &rgba);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webview_));

  if (o.inner_size) {
    const int w = static_cast<int>(o.inner_size->width), h = static_cast<int>(o.inner_size->height);
    if (o.resizable) {
      gtk_window_set_default_size(GTK_WINDOW(window_), w, h);
    } else {
      // A window the user cannot resize takes its child's size.
      gtk_widget_set_size_request(GTK_WIDGET(webview_), w, h);
    }
  }

  g_signal_connect(webview_, "load-changed", G_CALLBACK(&GtkNativeWindow::on_load_changed), this);
  g_signal_connect(webview_, "load-failed", G_CALLBACK(&GtkNativeWindow::on_load_failed), this);
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(&GtkNativeWindow::on_decide_policy), this);
  g_signal_connect(webview_, "create", G_CALLBACK(&GtkNativeWindow::on_create), this);
  g_signal_connect(webview_, "user-message-received", G_CALLBACK(&GtkNativeWindow::on_user_message), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkNativeWindow::on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkNativeWindow::on_configure), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkNativeWindow::on_destroy), this);

  if (o.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  maximized_when_shown_ = o.maximized;
  gtk_widget_show(GTK_WIDGET(webview_));
  if (!o.focused) gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
  if (o.visible) gtk_widget_show(window_);
  webkit_web_view_load_uri(webview_, o.url.c_str());
}

GtkNativeWindow::~GtkNativeWindow() {
  if (g_backend) g_backend->forget(this);
  g_signal_handlers_disconnect_by_data(webview_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (inspector_) g_signal_handlers_disconnect_by_data(inspector_, this);
  if (!destroyed_) gtk_widget_destroy(window_);
  g_object_unref(webview_);
  g_object_unref(window_);
}

void GtkNativeWindow::apply(WindowMessage message) {
  if (destroyed_) return;
  GtkWindow* w = GTK_WINDOW(window_);
  switch (message) {
    case WindowMessage::Show:
      gtk_widget_show(window_);
      break;
    case WindowMessage::Hide:
      gtk_widget_hide(window_);
      // Sent now rather than when the loop next goes idle: a hand-over to an
      // installer ends the process right after hiding every window.
      gdk_display_flush(gtk_widget_get_display(window_));
      break;
    case WindowMessage::Unminimize:
      gtk_window_deiconify(w);
      break;
    case WindowMessage::Focus:
      gtk_window_present(w);
      break;
    case WindowMessage::Close:
      gtk_widget_destroy(window_);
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
  if (destroyed_) return;
  // Before the web view has begun its first load there is no document to
  // run in: the script waits for it.
  if (!load_seen_) {
    queued_scripts_.push_back(script);
    return;
  }
  webkit_web_view_evaluate_javascript(webview_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkNativeWindow::load_url(const std::string& url) {
  if (!destroyed_) webkit_web_view_load_uri(webview_, url.c_str());
}

void GtkNativeWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (!w->load_seen_) {
    w->load_seen_ = true;
    for (auto& s : std::exchange(w->queued_scripts_, {})) w->run_script(s);
  }
  const char* uri = webkit_web_view_get_uri(view);
  const std::string text = uri ? uri : "";
  if (event == WEBKIT_LOAD_STARTED) w->navigating_ = true;
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A main frame is never a srcdoc document, but the engine lets a page send
    // it to one, and cannot tell that navigation from a srcdoc frame's before
    // it: where navigations are judged, the window goes back to its page.
    if (w->events_.navigation && text == "about:srcdoc") {
      if (webkit_web_view_can_go_back(view)) {
        webkit_web_view_go_back(view);
      } else if (!w->committed_uri_.empty()) {
        webkit_web_view_load_uri(view, w->committed_uri_.c_str());
      }
    }
    w->committed_uri_ = text;
    w->navigating_ = false;
  }
  if (event == WEBKIT_LOAD_FINISHED) w->navigating_ = false;
  if (event == WEBKIT_LOAD_STARTED && w->events_.page_load) w->events_.page_load(PageLoadPhase::Started, text);
  if (event == WEBKIT_LOAD_COMMITTED && w->events_.page_committed) w->events_.page_committed();
  if (event == WEBKIT_LOAD_FINISHED && w->events_.page_load) w->events_.page_load(PageLoadPhase::Finished, text);
}

gboolean GtkNativeWindow::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                                         gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  // A navigation we cancelled leaves the page as it was: no error page.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_strcmp0(uri, navigation_gate::REFUSED_URI) == 0) {
    return TRUE;
  }
  // The main frame set out for a URI the engine cannot show (mail, telephone,
  // another program's scheme). Frames' attempts end silently in the web
  // process and never get here, so this is where the main frame's are judged;
  // the page stays as it is either way.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) {
    if (w->events_.navigation && uri != nullptr) (void)w->events_.navigation(uri);
    return TRUE;
  }
  // The engine's own error page is unstyled text on a transparent page, which
  // vanishes on a dark web view background: the same message, legible.
  char* message = g_markup_escape_text(error->message, -1);
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;background:#000;color:#e6e6ea;"
      "font:14px system-ui,sans-serif}body{padding:16px}</style></head><body>";
  html += message;
  html += "</body></html>";
  g_free(message);
  webkit_web_view_load_alternate_html(view, html.c_str(), uri, nullptr);
  return TRUE;
}

// The engine asks here about navigations of every frame and does not say
// which frame. So nothing is judged here but what no frame may do; each other
// road of the main frame is judged where the engine does tell it apart:
// - http and https: in the web process, before the request leaves
//   (on_user_message, navigation_gate_protocol.h);
// - schemes the engine cannot show (mail, telephone, ...): when the main
//   frame's load of them fails (on_load_failed);
// - what the engine loads locally (data:, blob:, file:): at its response,
//   which names the main frame.
gboolean GtkNativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Handled: nothing opens, nothing navigates.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string_view text = uri ? uri : "";
      // The bridge's endpoint is never a page, in any frame.
      if (has_scheme(text, "ipc:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // about: pages load with no request and no response to judge, and the
      // main frame's cannot be told from a frame's: where navigations are
      // judged, none loads (a frame keeps the empty document it was created
      // with; srcdoc frames are not navigations of the page's choosing).
      if (w->events_.navigation && has_scheme(text, "about:") && text != "about:srcdoc") {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      const std::string text = uri ? uri : "";
      // Judged before its request left, unless the web process never offered
      // to ask (then this is the last point where it can be stopped).
      if (is_network_uri(text) && w->gate_socket_) return FALSE;
      if (w->events_.navigation && !w->events_.navigation(text)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

gboolean GtkNativeWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, navigation_gate::HELLO_MESSAGE) == 0) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    const int fd = fds != nullptr && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    if (fd >= 0) {
      // An answer that cannot be written at once is dropped: the web process
      // then refuses on its own when it stops waiting.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      w->gate_socket_ = std::make_shared<UniqueFd>(fd);
    }
    return TRUE;
  }
  if (g_strcmp0(name, navigation_gate::QUESTION_MESSAGE) == 0) {
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(us)")) || !w->gate_socket_) return TRUE;
    guint32 seq = 0;
    const char* uri = nullptr;
    g_variant_get(params, "(u&s)", &seq, &uri);
    const auto socket = w->gate_socket_;
    const bool allowed = w->judge_main_frame_request(uri);  // may close the window
    unsigned char answer[navigation_gate::ANSWER_SIZE];
    navigation_gate::encode_answer(seq, allowed ? navigation_gate::ALLOW : navigation_gate::REFUSE, answer);
    (void)!write(socket->get(), answer, sizeof answer);
    return TRUE;
  }
  return FALSE;
}

bool GtkNativeWindow::judge_main_frame_request(const std::string& uri) {
  // The engine reports the main frame's start before the question arrives:
  // with no load of the main frame under way, the request is a frame's.
  if (!navigating_ || !events_.navigation) return true;
  return events_.navigation(uri);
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
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (w->destroyed_) return;
  w->destroyed_ = true;
  if (w->events_.destroyed) w->events_.destroyed();
}

void GtkNativeWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!w->events_.ipc_message || !jsc_value_is_string(value)) return;
  // The length is asked of the engine, so that a message that is over the
  // limit in characters already is dropped before it is copied out.
  GObjectPtr<JSCValue> length_of(
      jsc_context_evaluate(jsc_value_get_context(value), "(function (s) { return s.length; })", -1));
  GObjectPtr<JSCValue> length(length_of ? jsc_value_function_call(length_of.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE)
                                        : nullptr);
  if (!length || !jsc_value_is_number(length.get()) ||
      jsc_value_to_double(length.get()) > static_cast<double>(bridge::CHANNEL_MESSAGE_LIMIT)) {
    return;
  }
  char* text = jsc_value_to_string(value);
  // The channel names no sender: the sender is taken to be the committed page.
  // While a navigation is under way the sender may be either page, so the
  // call is judged as coming from no page at all (and refused its grants).
  w->events_.ipc_message(text ? text : "", w->navigating_ ? std::string() : w->committed_uri_);
  g_free(text);
}

// ---- queries and the granted actions ----

// GDK counts in application pixels; the page gets device pixels.
std::int32_t physical(int v, int scale) {
  return static_cast<std::int32_t>(v) * scale;
}
std::uint32_t physical_extent(int v, int scale) {
  return v > 0 ? static_cast<std::uint32_t>(v) * scale : 0;
}

bool dark_theme() {
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  // Dark variants of a theme are named "<theme>-dark" (Adwaita-dark).
  bool dark = prefer_dark;
  if (name != nullptr) {
    const std::size_t n = std::strlen(name);
    dark = dark || (n >= 5 && g_ascii_strcasecmp(name + n - 5, "-dark") == 0);
  }
  g_free(name);
  return dark;
}

NativeWindowState GtkNativeWindow::state() const {
  NativeWindowState s;
  if (destroyed_) return s;
  GtkWindow* w = GTK_WINDOW(window_);
  const int scale = gtk_widget_get_scale_factor(window_);
  s.scale_factor = scale;
  const char* title = gtk_window_get_title(w);
  s.title = title ? title : "";
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  s.inner_size = {physical_extent(width, scale), physical_extent(height, scale)};
  s.webview_size = s.inner_size;

  if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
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
    if (gtk_widget_get_mapped(window_)) {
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
  if (gtk_widget_get_realized(GTK_WIDGET(webview_))) {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(webview_), &a);
    s.webview_position = {physical(a.x, scale), physical(a.y, scale)};
    s.webview_size = {physical_extent(a.width, scale), physical_extent(a.height, scale)};
  }
  s.theme = dark_theme() ? Theme::Dark : Theme::Light;
  s.visible = gtk_widget_get_visible(window_);
  s.focused = gtk_window_is_active(w);
  s.decorated = gtk_window_get_decorated(w);
  s.resizable = gtk_window_get_resizable(w);
  // GTK 3 has no separate flags: a window the user may resize may be
  // maximised, and every normal window may be minimised.
  s.maximizable = s.resizable;
  s.minimizable = gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_NORMAL;
  s.closable = gtk_window_get_deletable(w);
  s.enabled = gtk_widget_get_sensitive(window_);
  return s;
}

// GDK places and sizes windows in application pixels.
int logical(std::int64_t v, int scale) {
  return static_cast<int>(v / (scale > 0 ? scale : 1));
}

void GtkNativeWindow::set_outer_position(PhysicalPosition position) {
  if (destroyed_) return;
  const int scale = gtk_widget_get_scale_factor(window_);
  // With the default gravity this places the frame's top-left corner; before
  // the window is shown it overrides the centring.
  gtk_window_move(GTK_WINDOW(window_), logical(position.x, scale), logical(position.y, scale));
}

void GtkNativeWindow::set_inner_size(PhysicalSize size) {
  if (destroyed_) return;
  const int scale = gtk_widget_get_scale_factor(window_);
  const int width = std::max(1, logical(size.width, scale));
  const int height = std::max(1, logical(size.height, scale));
  // A size is a normal window's: the window leaves the maximised state (also
  // one it only takes when shown) to take it.
  GtkWindow* w = GTK_WINDOW(window_);
  if (maximized_when_shown_ || state().maximized) gtk_window_unmaximize(w);
  maximized_when_shown_ = false;
  gtk_window_resize(w, width, height);
}

gboolean GtkNativeWindow::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (w->destroyed_) return FALSE;
  const int scale = gtk_widget_get_scale_factor(widget);
  // The event's own coordinates are relative to the frame the window manager
  // put around the window; the frame's extents are asked of the server.
  PhysicalPosition position{physical(event->x, scale), physical(event->y, scale)};
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    position = {physical(frame.x, scale), physical(frame.y, scale)};
  }
  const PhysicalSize size{physical_extent(event->width, scale), physical_extent(event->height, scale)};
  const bool moved = w->reported_position_ != position;
  const bool resized = w->reported_size_ != size;
  w->reported_position_ = position;
  w->reported_size_ = size;
  // Copies: a handler may close the window.
  auto on_moved = w->events_.moved;
  auto on_resized = w->events_.resized;
  if (moved && on_moved) on_moved(position);
  if (resized && on_resized) on_resized(size);
  return FALSE;
}

GdkDevice* pointer_device(GdkDisplay* display) {
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

Result<void> GtkNativeWindow::start_dragging() {
  GdkWindow* gdk = destroyed_ ? nullptr : gtk_widget_get_window(window_);
  if (gdk == nullptr || !gtk_widget_get_visible(window_)) return Error{"the window is not shown"};
  GdkDevice* pointer = pointer_device(gtk_widget_get_display(window_));
  if (pointer == nullptr) return Error{"there is no pointer"};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The page asks while the main button is still down from its press.
  gdk_window_begin_move_drag_for_device(gdk, pointer, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  return ok();
}

void GtkNativeWindow::toggle_devtools() {
  if (destroyed_) return;
  if (inspector_ == nullptr) {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(webview_), TRUE);
    inspector_ = webkit_web_view_get_inspector(webview_);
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

MonitorInfo monitor_info(GdkMonitor* m) {
  MonitorInfo info;
  const int scale = gdk_monitor_get_scale_factor(m);
  info.scale_factor = scale;
  if (const char* model = gdk_monitor_get_model(m)) info.name = model;
  GdkRectangle g{};
  gdk_monitor_get_geometry(m, &g);
  info.position = {physical(g.x, scale), physical(g.y, scale)};
  info.size = {physical_extent(g.width, scale), physical_extent(g.height, scale)};
  GdkRectangle work{};
  gdk_monitor_get_workarea(m, &work);
  info.work_area_position = {physical(work.x, scale), physical(work.y, scale)};
  info.work_area_size = {physical_extent(work.width, scale), physical_extent(work.height, scale)};
  return info;
}

std::vector<MonitorInfo> GtkBackend::monitors() const {
  std::vector<MonitorInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_info(m));
  }
  return out;
}

std::optional<MonitorInfo> GtkBackend::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (m == nullptr) return std::nullopt;
  return monitor_info(m);
}

std::optional<PhysicalPosition> GtkBackend::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = pointer_device(display);
  if (pointer == nullptr) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  const int scale = m ? gdk_monitor_get_scale_factor(m) : 1;
  return PhysicalPosition{physical(x, scale), physical(y, scale)};
}

// The image formats a page may hand in, by their file signatures: PNG
// (ISO/IEC 15948, 5.2) and ICO. Other decoders are not exposed to page input.
const char* image_type(std::string_view bytes) {
  constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);
  constexpr std::string_view ICO_SIGNATURE("\0\0\1\0", 4);
  if (bytes.starts_with(PNG_SIGNATURE)) return "png";
  if (bytes.starts_with(ICO_SIGNATURE)) return "ico";
  return nullptr;
}

void on_size_prepared(GdkPixbufLoader*, gint width, gint height, gpointer too_large) {
  if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > MAX_IMAGE_SIDE ||
      static_cast<std::uint32_t>(height) > MAX_IMAGE_SIDE ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > MAX_IMAGE_PIXELS) {
    *static_cast<bool*>(too_large) = true;
  }
}

Result<RgbaImage> GtkBackend::decode_image(std::string_view bytes) const {
  const char* type = image_type(bytes);
  if (type == nullptr) return Error{"the bytes are not a PNG or ICO image"};
  GError* error = nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(type, &error));
  if (!loader) {
    g_clear_error(&error);
    return Error{std::string("this system cannot read ") + type + " images"};
  }
  bool too_large = false;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &too_large);
  // Fed in pieces, so that an image announced too large is left before its
  // pixels are decoded.
  constexpr std::size_t CHUNK = 64 * 1024;
  bool written = true;
  for (std::size_t at = 0; at < bytes.size() && written && !too_large; at += CHUNK) {
    const auto n = std::min(CHUNK, bytes.size() - at);
    written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data() + at), n, &error);
    g_clear_error(&error);
  }
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
  g_clear_error(&error);
  g_signal_handlers_disconnect_by_data(loader.get(), &too_large);
  if (too_large) return Error{"the image is too large"};
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (decoded == nullptr) return Error{std::string("the bytes are not a readable ") + type + " image"};

  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_get_has_alpha(decoded) ? GDK_PIXBUF(g_object_ref(decoded))
                                                                 : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 || gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
    return Error{"the image has a pixel format this system cannot convert"};
  }
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf.get()));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf.get()));
  if (image.width > MAX_IMAGE_SIDE || image.height > MAX_IMAGE_SIDE ||
      static_cast<std::uint64_t>(image.width) * image.height > MAX_IMAGE_PIXELS) {
    return Error{"the image is too large"};
  }
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  image.rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    image.rgba.append(reinterpret_cast<const char*>(pixels + static_cast<std::size_t>(row) * stride),
                      static_cast<std::size_t>(image.width) * 4);
  }
  return image;
}

void finish_ipc(WebKitURISchemeRequest* request, IpcHttpResponse response) {
  if (response.delivery == IpcDelivery::Release) {
    // No answer for the page, but the engine lets the request go.
    std::unique_ptr<GError, decltype(&g_error_free)> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, ""),
                                                           &g_error_free);
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> r(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(r.get(), response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(r.get(), value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(r.get(), headers);  // takes the headers over
  webkit_uri_scheme_request_finish_with_response(request, r.get());
}

void GtkBackend::on_ipc_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  GtkNativeWindow* w = b->find(webkit_uri_scheme_request_get_web_view(request));
  if (w == nullptr || !w->events().ipc_request) {
    finish_ipc(request, {403, {}, {}});
    return;
  }
  IpcHttpRequest r;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  r.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      std::string lower = name;
      for (char& c : lower) c = g_ascii_tolower(c);
      r.headers[lower] = value;
    }
  }
  // The body is read only when the head has passed (the key first), and
  // only up to the limit: the engine hands it over in memory, and its size is
  // known before a byte is copied.
  auto body = std::make_shared<GObjectPtr<GInputStream>>(webkit_uri_scheme_request_get_http_body(request));
  r.read_body = [body](std::size_t limit) -> std::optional<std::string> {
    GInputStream* stream = body->get();
    if (stream == nullptr) return std::string();
    std::size_t expected = 0;
    if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream))) {
      GSeekable* seekable = G_SEEKABLE(stream);
      const goffset start = g_seekable_tell(seekable);
      if (g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) {
        const goffset end = g_seekable_tell(seekable);
        if (end - start > static_cast<goffset>(limit)) return std::nullopt;
        expected = static_cast<std::size_t>(end - start);
        g_seekable_seek(seekable, start, G_SEEK_SET, nullptr, nullptr);
      }
    }
    std::string out;
    out.reserve(expected);
    char buffer[65536];
    while (true) {
      gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      if (out.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  };
  auto held = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  auto shared = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(std::move(held));
  w->events().ipc_request(std::move(r), [b, shared](IpcHttpResponse response) {
    // Answers are finished on the loop thread, whichever thread gives them.
    auto finish = [shared, response = std::move(response)]() mutable {
      finish_ipc(shared->get(), std::move(response));
    };
    if (b->is_loop_thread()) {
      finish();
    } else {
      b->post(std::move(finish));
    }
  });
}

}  // namespace

std::unique_ptr<Backend> create_backend() {
  auto backend = std::make_unique<GtkBackend>();
  g_backend = backend.get();
  return backend;
}

}  // namespace velmo::gtk
