/*
 * Finds the running program's folder by reading the /proc/self/exe link and taking its directory
 * part, or returns empty when the link cannot be read.
 */
#include "velmo/backend/gtk/launcher/program_folder.h"

#include <glib.h>

#include "velmo/os/linux/glib_handles.h"

namespace velmo::gtk {

std::string program_folder() {
  const glib::GCharPtr exe(g_file_read_link("/proc/self/exe", nullptr));
  if (exe == nullptr) return {};
  const glib::GCharPtr dir(g_path_get_dirname(exe.get()));
  return dir.get();
}

}  // namespace velmo::gtk
