#include <gio/gio.h>

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "velmo/os/file_manager.h"
#include "velmo/os/linux/glib_handles.h"

namespace velmo::os {
namespace {

using ErrorPtr = glib::GErrorPtr;
using ConnectionPtr = glib::GObjectPtr<GDBusConnection>;
using VariantPtr = glib::GVariantPtr;
using TextPtr = glib::GCharPtr;

// The file manager interface of freedesktop.org's file-manager D-Bus API.
constexpr const char* FILE_MANAGER_NAME = "org.freedesktop.FileManager1";
constexpr const char* FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";

// One reveal on its way through the asynchronous calls; owned by whichever
// callback runs next, so that `done` runs once and the state goes with it.
struct Reveal {
  std::vector<std::string> paths;
  std::function<void(Result<void>)> done;
};

Result<std::string> file_uri(const std::string& path) {
  GError* raw = nullptr;
  TextPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  ErrorPtr error(raw);
  if (!uri) return Error{error ? error->message : "\"" + path + "\" has no file URI"};
  return std::string(uri.get());
}

// No file manager on the bus: each item's folder, opened with the desktop's
// default handler for folders.
Result<void> open_parent_folders(const std::vector<std::string>& paths) {
  std::set<std::string> folders;
  for (const auto& path : paths) {
    const auto slash = path.find_last_of('/');
    folders.insert(slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash));
  }
  for (const auto& folder : folders) {
    auto uri = file_uri(folder);
    if (!uri) return uri.error();
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(uri->c_str(), nullptr, &raw)) {
      ErrorPtr error(raw);
      return Error{"the folder " + folder + " could not be opened: " +
                   (error ? std::string(error->message) : std::string("no handler for folders"))};
    }
  }
  return ok();
}

void finish_with_fallback(std::unique_ptr<Reveal> reveal) {
  auto result = open_parent_folders(reveal->paths);
  reveal->done(std::move(result));
}

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  ErrorPtr error(raw);
  if (reply) {
    reveal->done(ok());
    return;
  }
  // No file manager offers the interface (or it failed): the folders instead.
  finish_with_fallback(std::move(reveal));
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* raw = nullptr;
  ConnectionPtr bus(g_bus_get_finish(result, &raw));
  ErrorPtr error(raw);
  if (!bus) {
    finish_with_fallback(std::move(reveal));
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& path : reveal->paths) {
    auto uri = file_uri(path);
    if (!uri) {
      g_variant_builder_clear(&uris);
      reveal->done(uri.error());
      return;
    }
    g_variant_builder_add(&uris, "s", uri->c_str());
  }
  // ShowItems(as uris, s startup_id); the floating parameters are consumed by the call.
  g_dbus_connection_call(bus.get(), FILE_MANAGER_NAME, FILE_MANAGER_PATH, FILE_MANAGER_NAME, "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_shown,
                         reveal.release());
}

}  // namespace

void reveal_items_in_dir(std::vector<std::string> paths, std::function<void(Result<void>)> done) {
  auto reveal = std::make_unique<Reveal>(Reveal{std::move(paths), std::move(done)});
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, reveal.release());
}

}  // namespace velmo::os
