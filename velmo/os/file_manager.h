// Showing files in the desktop's file manager.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "velmo/support/result.h"

namespace velmo::os {

// Loop thread. Asks the file manager on the session bus
// (org.freedesktop.FileManager1.ShowItems) to show the items selected in
// their folders. When no file manager offers that interface (or there is no
// session bus), opens each item's folder with the desktop's default handler
// for folders instead. `paths` are absolute. `done` runs exactly once, later,
// on the loop thread.
void reveal_items_in_dir(std::vector<std::string> paths, std::function<void(Result<void>)> done);

}  // namespace velmo::os
