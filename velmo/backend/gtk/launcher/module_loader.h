// A module loaded on a thread of its own while the toolkit's thread goes on
// (with the first window, early_window.h). The engine's libraries take longer
// to load than anything the first window needs, so the two overlap.
#pragma once

#include <memory>
#include <string>

#include "velmo/support/result.h"

namespace velmo::gtk {

class ModuleLoader {
 public:
  // Starts loading the module at `path` (an absolute path: nothing is looked
  // up on a search path); it stays loaded for the life of the process.
  static ModuleLoader start(std::string path);
  ~ModuleLoader();
  ModuleLoader(ModuleLoader&&) noexcept;
  ModuleLoader& operator=(ModuleLoader&&) noexcept;

  // Waits for the load and returns the address of `symbol` in the module, or
  // why there is none.
  Result<void*> wait_for_symbol(const char* symbol);

 private:
  struct Load;
  explicit ModuleLoader(std::unique_ptr<Load> load);
  std::unique_ptr<Load> load_;
};

}  // namespace velmo::gtk
