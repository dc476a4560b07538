// The part the end-to-end tests' stand-in desktop services share: one object
// on the session bus under a well-known name, served until the process ends.
#pragma once

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

// Registers the interface at `path`, owns `name`, prints "READY" once the name
// is ours (the test waits for that line), and runs the main loop. Returns 1
// when the bus or the object cannot be had; the process ends if the name is lost.
inline int serve_on_session_bus(const char* path, const char* name, GDBusInterfaceInfo* interface,
                                GDBusInterfaceMethodCallFunc on_call, gpointer server) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  static GDBusInterfaceVTable vtable;  // one object per process
  vtable = {on_call, nullptr, nullptr, {}};
  if (g_dbus_connection_register_object(bus, path, interface, &vtable, server, nullptr, &error) == 0) {
    std::fprintf(stderr, "cannot register the object: %s\n", error->message);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("READY\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar* lost, gpointer) {
        std::fprintf(stderr, "lost or could not own %s\n", lost);
        std::exit(1);
      },
      nullptr, nullptr);
  g_main_loop_run(loop);
  return 0;
}
