#include "velmo/backend/gtk/launcher/module_loader.h"

#include <gmodule.h>

#include <thread>

#include "velmo/support/startup_trace.h"

namespace velmo::gtk {

// The module is opened through GLib's module API on purpose: it takes GLib's
// module lock before the system loader's, as the toolkit's own module loads
// on the other thread do, and some of the engine's libraries open modules
// from their initialisers. Taken in the other order (a plain dlopen here),
// the two threads can each hold one lock and wait for the other.
struct ModuleLoader::Load {
  std::string path;
  GModule* module = nullptr;
  std::string error;
  std::thread thread;
};

ModuleLoader::ModuleLoader(std::unique_ptr<Load> load) : load_(std::move(load)) {}
ModuleLoader::~ModuleLoader() {
  if (load_ && load_->thread.joinable()) load_->thread.join();
}
ModuleLoader::ModuleLoader(ModuleLoader&&) noexcept = default;
ModuleLoader& ModuleLoader::operator=(ModuleLoader&&) noexcept = default;

ModuleLoader ModuleLoader::start(std::string path) {
  auto load = std::make_unique<Load>();
  load->path = std::move(path);
  Load* l = load.get();
  load->thread = std::thread([l] {
    l->module = g_module_open(l->path.c_str(), static_cast<GModuleFlags>(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
    if (l->module == nullptr) l->error = g_module_error();
    support::startup_mark("module loaded");
  });
  return ModuleLoader(std::move(load));
}

Result<void*> ModuleLoader::wait_for_symbol(const char* symbol) {
  if (load_->thread.joinable()) load_->thread.join();
  if (load_->module == nullptr) return Error{"cannot load " + load_->path + ": " + load_->error};
  gpointer address = nullptr;
  if (!g_module_symbol(load_->module, symbol, &address) || address == nullptr) {
    return Error{"cannot load " + load_->path + ": the module has no " + symbol};
  }
  return address;
}

}  // namespace velmo::gtk
