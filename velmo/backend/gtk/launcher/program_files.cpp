/*
 * Finds the running program's folder by reading the /proc/self/exe link and taking its directory
 * part, or returns empty when the link cannot be read.
 */
#include "velmo/backend/gtk/launcher/program_files.h"

#include <glib.h>

#include "velmo/backend/gtk/gobject_ptr.h"

namespace velmo::gtk {

std::string program_folder() {
  const GCharPtr exe(g_file_read_link("/proc/self/exe", nullptr));
  if (exe == nullptr) return {};
  const GCharPtr dir(g_path_get_dirname(exe.get()));
  return dir.get();
}

}  // namespace velmo::gtk
