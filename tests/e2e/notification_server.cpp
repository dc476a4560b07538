// A stand-in for the desktop's notification server on the test's private
// session bus: it owns org.freedesktop.Notifications, answers the methods of
// the Desktop Notifications Specification and writes one JSON object per line
// for every call it receives:
//
//   {"method": "Notify", "app_name": "Kalvoren", "replaces_id": 0, "app_icon": "",
//    "summary": "Hi", "body": "there", "actions": [], "hints": {"suppress-sound": "true"},
//    "expire_timeout": -1, "id": 1, "t": 12.345678}
//   {"method": "GetCapabilities", "t": ...}
//
// Hint values are written as GVariant text. "t" is CLOCK_MONOTONIC in seconds.
// The first line on standard output is "READY" once the name is owned.
//
//   notification_server --log FILE [--capabilities body,body-markup]
#include <gio/gio.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/bus_server.h"

namespace {

// Introspection data for the one interface that main registers; Notify's nine arguments here must
// stay in step with the format string that notify_entry unpacks, and each out argument with the
// tuple its branch in on_call returns.
constexpr const char* INTROSPECTION = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// State shared by every call on_call receives: the JSON-lines log, the list GetCapabilities
// returns, and the id the next Notify gets. node holds the parsed introspection whose first
// interface is served, and it stays alive for as long as main runs.
struct Server {
  std::ofstream log;
  std::vector<std::string> capabilities;
  // Ids start at 1 and rise by one per Notify. replaces_id is only logged, so a replacing Notify
  // still gets a fresh id.
  guint32 next_id = 1;
  GDBusNodeInfo* node = nullptr;
};

// Seconds as a double; for example, tv_sec 12 and tv_nsec 345678000 give 12.345678.
double monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Indent -1 keeps the entry on one line, and the replace handler turns invalid UTF-8 from a client
// into U+FFFD instead of throwing. std::endl flushes, so each line is in the file before on_call
// sends the reply that follows it.
void write(Server& server, nlohmann::json entry) {
  entry["t"] = monotonic_now();
  server.log << entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

// The & in the format borrows the strings from parameters instead of copying them, so they are
// valid only while parameters lives. The JSON entry copies them. The as and a{sv} arguments come
// back as iterators that are freed below.
nlohmann::json notify_entry(GVariant* parameters) {
  const gchar* app_name = nullptr;
  guint32 replaces_id = 0;
  const gchar* app_icon = nullptr;
  const gchar* summary = nullptr;
  const gchar* body = nullptr;
  GVariantIter* actions = nullptr;
  GVariantIter* hints = nullptr;
  gint32 expire_timeout = 0;
  g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body, &actions,
                &hints, &expire_timeout);
  nlohmann::json entry = {
      {"method", "Notify"}, {"app_name", app_name}, {"replaces_id", replaces_id},      {"app_icon", app_icon},
      {"summary", summary}, {"body", body},         {"expire_timeout", expire_timeout}};
  entry["actions"] = nlohmann::json::array();
  const gchar* action = nullptr;
  while (g_variant_iter_loop(actions, "&s", &action)) entry["actions"].push_back(action);
  g_variant_iter_free(actions);
  entry["hints"] = nlohmann::json::object();
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // value is released by the loop on its next step, so only its printed text is kept. FALSE leaves
  // out type annotations. If a key appears twice, the later value replaces the earlier one.
  while (g_variant_iter_loop(hints, "{&sv}", &key, &value)) {
    std::unique_ptr<gchar, decltype(&g_free)> text(g_variant_print(value, FALSE), g_free);
    entry["hints"][key] = text.get();
  }
  g_variant_iter_free(hints);
  return entry;
}

// Dispatches by method name. Each known method is logged before its reply is returned, so a caller
// holding an answer can already find the line in the file. sender is the caller's bus name.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& server = *static_cast<Server*>(data);
  if (std::strcmp(method, "GetCapabilities") == 0) {
    write(server, {{"method", method}, {"sender", sender}});
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& c : server.capabilities) g_variant_builder_add(&list, "s", c.c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
  } else if (std::strcmp(method, "Notify") == 0) {
    auto entry = notify_entry(parameters);
    entry["sender"] = sender;
    // The id that is logged and the id that is returned are the same value; the post-increment
    // returns it and then advances the counter for the next call.
    entry["id"] = server.next_id;
    write(server, std::move(entry));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", server.next_id++));
  } else if (std::strcmp(method, "CloseNotification") == 0) {
    write(server, {{"method", method}, {"sender", sender}});
    // A null value replies with an empty tuple, because this method has no out arguments. No
    // NotificationClosed signal is emitted.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    write(server, {{"method", method}, {"sender", sender}});
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "kalvoren-test", "Kalvoren tests", "1", "1.2"));
  } else {
    // Any other method is refused with the standard UnknownMethod error, with the method name as
    // its message, and is not logged.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// Splits on commas and drops empty pieces, so "body,,body-markup," gives body and body-markup, and
// "" gives an empty list. The <= lets a last piece with no trailing comma be taken.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  Server server;
  std::string log_path;
  std::string capabilities = "body";
  // Options are read in pairs, so an unknown flag is skipped together with the word after it, and
  // a final flag with no value is ignored. Without --capabilities only "body" is offered.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--log") == 0) log_path = argv[i + 1];
    if (std::strcmp(argv[i], "--capabilities") == 0) capabilities = argv[i + 1];
  }
  if (log_path.empty()) {
    std::fprintf(stderr, "usage: notification_server --log FILE [--capabilities a,b]\n");
    return 2;
  }
  // Opened for appending, so the lines of earlier runs stay in the file.
  server.log.open(log_path, std::ios::app);
  server.capabilities = split(capabilities);
  server.node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);

  // Whatever serve_on_session_bus returns becomes the exit status.
  return serve_on_session_bus("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                              server.node->interfaces[0], on_call, &server);
}
