// A stand-in for the desktop's file manager on the test's private session bus:
// it owns org.freedesktop.FileManager1 and answers ShowItems only after a
// delay, so that a page's reveal_item_in_dir call is answered late. Each call
// and each answer is written as one JSON object per line:
//
//   {"method": "ShowItems", "uris": ["file:///usr"], "t": 12.345678}
//   {"answered": "ShowItems", "t": 14.345901}
//
// "t" is CLOCK_MONOTONIC in seconds. The first line on standard output is
// "READY" once the name is owned.
//
//   file_manager_server --log FILE --delay-ms N
#include <gio/gio.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/e2e/bus_server.h"

namespace {

constexpr const char* INTROSPECTION = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

struct Server {
  std::ofstream log;
  guint delay_ms = 0;
};

void write(Server& server, nlohmann::json entry) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  entry["t"] = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  server.log << entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

struct Late {
  Server* server;
  GDBusMethodInvocation* invocation;
  std::string method;
};

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto& server = *static_cast<Server*>(data);
  nlohmann::json uris = nlohmann::json::array();
  GVariantIter* iter = nullptr;
  const gchar* startup = nullptr;
  g_variant_get(parameters, "(as&s)", &iter, &startup);
  const gchar* uri = nullptr;
  while (g_variant_iter_loop(iter, "&s", &uri)) uris.push_back(uri);
  g_variant_iter_free(iter);
  write(server, {{"method", method}, {"uris", uris}});
  g_timeout_add(
      server.delay_ms,
      [](gpointer p) -> gboolean {
        auto* late = static_cast<Late*>(p);
        write(*late->server, {{"answered", late->method}});
        g_dbus_method_invocation_return_value(late->invocation, nullptr);
        delete late;
        return G_SOURCE_REMOVE;
      },
      new Late{&server, invocation, method});
}

}  // namespace

int main(int argc, char** argv) {
  Server server;
  std::string log_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--log") == 0) log_path = argv[i + 1];
    if (std::strcmp(argv[i], "--delay-ms") == 0) server.delay_ms = static_cast<guint>(std::atoi(argv[i + 1]));
  }
  if (log_path.empty()) {
    std::fprintf(stderr, "usage: file_manager_server --log FILE --delay-ms N\n");
    return 2;
  }
  server.log.open(log_path, std::ios::app);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);

  return serve_on_session_bus("/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", node->interfaces[0],
                              on_call, &server);
}
