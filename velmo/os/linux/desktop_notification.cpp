// Desktop notifications through the notification server on the session bus
// (the freedesktop.org Desktop Notifications Specification, version 1.2).
#include <gio/gio.h>

#include <memory>
#include <optional>

#include "velmo/os/desktop_notification.h"
#include "velmo/os/linux/glib_handles.h"

namespace velmo::os {
namespace {

constexpr const char* NOTIFICATIONS_NAME = "org.freedesktop.Notifications";
constexpr const char* NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";
constexpr const char* NOTIFICATIONS_INTERFACE = "org.freedesktop.Notifications";
// The server decides how long a notification stays.
constexpr gint32 SERVER_DEFAULT_TIMEOUT = -1;

using ErrorPtr = glib::GErrorPtr;
using VariantPtr = glib::GVariantPtr;
using ConnectionPtr = glib::GObjectPtr<GDBusConnection>;
using CancellablePtr = glib::GObjectPtr<GCancellable>;
using ContextPtr = glib::GMainContextPtr;
using SourcePtr = glib::GSourcePtr;

// The calling worker's own main context for the length of one exchange, so
// that nothing of it is dispatched on the loop thread.
class ThreadDefaultContext {
 public:
  ThreadDefaultContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_.get()); }
  ~ThreadDefaultContext() { g_main_context_pop_thread_default(context_.get()); }
  ThreadDefaultContext(const ThreadDefaultContext&) = delete;
  ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;
  GMainContext* get() const { return context_.get(); }

 private:
  ContextPtr context_;
};

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout) : end_(std::chrono::steady_clock::now() + timeout) {}
  // What is left in whole milliseconds; 0 when the time is up.
  gint remaining_ms() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<gint>(std::min<long long>(left.count(), G_MAXINT)) : 0;
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

// The session bus's address. GLib would start a bus of its own when there is
// none (and leave it running); a notification is not worth that.
std::optional<std::string> session_bus_address() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return std::string(address);
  std::unique_ptr<gchar, decltype(&g_free)> socket(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr), g_free);
  if (!g_file_test(socket.get(), G_FILE_TEST_EXISTS)) return std::nullopt;
  std::unique_ptr<gchar, decltype(&g_free)> escaped(g_dbus_address_escape_value(socket.get()), g_free);
  return "unix:path=" + std::string(escaped.get());
}

struct Connecting {
  GDBusConnection* connection = nullptr;
  GError* error = nullptr;
  bool done = false;
};

// Connects within the deadline: a bus that takes the connection but never
// answers is given up on.
Result<ConnectionPtr> connect(const std::string& address, const Deadline& deadline, GMainContext* context) {
  CancellablePtr cancellable(g_cancellable_new());
  Connecting state;
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Connecting*>(data);
        s->connection = g_dbus_connection_new_for_address_finish(result, &s->error);
        s->done = true;
      },
      &state);
  SourcePtr timer(g_timeout_source_new(static_cast<guint>(deadline.remaining_ms())));
  g_source_set_callback(
      timer.get(),
      [](gpointer c) {
        g_cancellable_cancel(static_cast<GCancellable*>(c));
        return G_SOURCE_REMOVE;
      },
      cancellable.get(), nullptr);
  g_source_attach(timer.get(), context);
  // Cancelling ends the attempt with an error, so this wait ends either way.
  while (!state.done) g_main_context_iteration(context, TRUE);
  ErrorPtr error(state.error);
  if (state.connection == nullptr) {
    return Error{std::string("no session bus: ") + (error ? error->message : "unknown error")};
  }
  return ConnectionPtr(state.connection);
}

Result<VariantPtr> call(GDBusConnection* connection, const char* method, GVariant* parameters,
                        const GVariantType* reply_type, const Deadline& deadline) {
  const gint timeout = deadline.remaining_ms();
  if (timeout == 0) {
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return Error{std::string("no time left for ") + method};
  }
  GError* raw = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE, method,
                                  parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, &raw);
  ErrorPtr error(raw);
  if (reply == nullptr) return Error{std::string(method) + ": " + (error ? error->message : "no reply")};
  return VariantPtr(reply);
}

bool reads_body_markup(GVariant* capabilities) {
  VariantPtr list(g_variant_get_child_value(capabilities, 0));
  gsize count = 0;
  std::unique_ptr<const gchar*, decltype(&g_free)> names(g_variant_get_strv(list.get(), &count), g_free);
  for (gsize i = 0; i < count; ++i) {
    if (g_strcmp0(names.get()[i], "body-markup") == 0) return true;
  }
  return false;
}

bool is_bus_text(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace

Result<void> show_desktop_notification(const DesktopNotification& n, std::chrono::milliseconds timeout) {
  // GVariant refuses (and reports as a programming error) text that is not
  // valid UTF-8 or holds a NUL: checked here again rather than trusted.
  for (const std::string* text : {&n.app_name, &n.summary, &n.body, &n.body_markup}) {
    if (!is_bus_text(*text)) return Error{"the notification's text is not valid UTF-8"};
  }
  const Deadline deadline(timeout);
  auto address = session_bus_address();
  if (!address) return Error{"no session bus"};
  ThreadDefaultContext context;
  auto connection = connect(*address, deadline, context.get());
  if (!connection) return connection.error();

  // Only the body may be markup; a server that reads it so gets the escaped
  // text, every other server the text as it is.
  auto capabilities = call(connection->get(), "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), deadline);
  if (!capabilities) return capabilities.error();
  const std::string& body = reads_body_markup(capabilities->get()) ? n.body_markup : n.body;

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  const gchar* const no_actions[] = {nullptr};
  GVariant* parameters = g_variant_new("(susss^asa{sv}i)", n.app_name.c_str(), 0u, "", n.summary.c_str(), body.c_str(),
                                       no_actions, &hints, SERVER_DEFAULT_TIMEOUT);
  auto id = call(connection->get(), "Notify", parameters, G_VARIANT_TYPE("(u)"), deadline);
  (void)g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
  if (!id) return id.error();
  return ok();
}

}  // namespace velmo::os
