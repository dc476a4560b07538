/*
 * Implements the resource table and the path, resources, menu and tray modules, and builds the
 * list of core plugins. Each module keeps a constexpr table of command names and handlers.
 * core_plugins::run_command dispatches a call into that table, and command_names lists the same
 * table. The resources and image modules are given one shared ResourceTable instance.
 */
#include "velmo/core/core_plugins.h"

#include <filesystem>
#include <system_error>

#include "velmo/bridge/command_catalogue.h"
#include "velmo/bridge/permissions.h"
#include "velmo/core/app.h"
#include "velmo/core/core_plugins_path.h"
#include "velmo/core/core_plugins_support.h"
#include "velmo/core/environment.h"

namespace velmo {

using core_plugins::Answer;
using core_plugins::Args;
using core_plugins::CommandEntry;

// ---- resources ----

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  // Numbers are not reused while the application runs; one that wrapped
  // around skips those still held.
  while (next_ == 0 || resources_.count(next_) != 0) ++next_;
  // Id 0 is never handed out. After next_ wraps past UINT32_MAX to 0, the loop skips 0 and every
  // id still held; with 1 and 2 held, the next id is 3.
  ResourceId id = next_++;
  resources_.emplace(id, std::move(resource));
  return id;
}

bool ResourceTable::close(ResourceId id) {
  std::shared_ptr<Resource> gone;  // released outside the lock
  // Declared after gone, so the lock is released before gone is destroyed, and the resource's
  // destructor runs without the mutex held.
  std::lock_guard lock(mutex_);
  auto it = resources_.find(id);
  if (it == resources_.end()) return false;
  gone = std::move(it->second);
  resources_.erase(it);
  return true;
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return resources_.size();
}

namespace {

constexpr CommandEntry<ResourcesModule> RESOURCES_COMMANDS[] = {
    {"close",
     [](ResourcesModule& m, const CommandCall&, const Args& args) -> Answer {
       // The value is bounded by UINT32_MAX, so the cast to the 32-bit ResourceId below cannot
       // truncate it.
       auto rid = args.whole_number("rid", UINT32_MAX);
       if (!rid) return rid.error();
       if (!m.table().close(static_cast<ResourceId>(*rid))) {
         return Error{"resource id " + std::to_string(*rid) + " not found"};
       }
       return nullptr;
     }},
};

}  // namespace

CommandOutcome ResourcesModule::handle_command(CommandCall& call) {
  return core_plugins::run_command(*this, call, RESOURCES_COMMANDS);
}

std::vector<std::string_view> ResourcesModule::command_names() const {
  return core_plugins::command_names(RESOURCES_COMMANDS);
}

// ---- path ----

namespace {

// Reads a required array of strings; a missing key, a non-array or any non-string element gives an
// invalid-argument error for that key, and an empty array gives an empty list.
Result<std::vector<std::string>> path_list(const Args& args, std::string_view key) {
  const auto* v = args.find(key);
  if (v == nullptr) return args.invalid(key, "missing required key");
  if (!v->is_array()) return args.invalid(key, "expected a list of strings");
  std::vector<std::string> out;
  for (const auto& p : *v) {
    if (!p.is_string()) return args.invalid(key, "expected a list of strings");
    out.push_back(p.get<std::string>());
  }
  return out;
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // If the working directory cannot be read, relative paths resolve against "/" instead.
  return ec ? std::string("/") : cwd.string();
}

// The path functions of one string argument `path`.
template <std::string (*F)(std::string_view)>
Answer on_path(PathModule&, const CommandCall&, const Args& args) {
  auto p = args.string("path");
  if (!p) return p.error();
  return F(*p);
}

constexpr CommandEntry<PathModule> PATH_COMMANDS[] = {
    {"resolve_directory",
     [](PathModule&, const CommandCall& call, const Args& args) -> Answer {
       // The number is a path::BaseDirectory value; anything outside
       // FIRST_BASE_DIRECTORY..LAST_BASE_DIRECTORY is refused before the enum cast.
       auto n = args.whole_number("directory");
       if (!n) return n.error();
       if (*n < path::FIRST_BASE_DIRECTORY || *n > path::LAST_BASE_DIRECTORY) {
         return args.invalid("directory", "unknown directory " + std::to_string(*n));
       }
       auto sub = args.optional_string("path");
       if (!sub) return sub.error();
       const auto& config = call.app.config();
       // The base folders are derived from the application's identifier, its product name and the
       // running executable.
       path::AppFolders app{config.identifier, config.product_name, current_executable()};
       auto folder = path::resolve_directory(static_cast<path::BaseDirectory>(*n), app);
       if (!folder) return folder.error();
       // An absent or empty path gives the folder itself; otherwise the path is joined onto it.
       if (!*sub || (*sub)->empty()) return *folder;
       return path::join({*folder, **sub});
     }},
    {"resolve",
     [](PathModule&, const CommandCall&, const Args& args) -> Answer {
       auto parts = path_list(args, "paths");
       if (!parts) return parts.error();
       // Relative parts resolve against the process's current directory.
       return path::resolve(*parts, current_dir());
     }},
    {"join",
     [](PathModule&, const CommandCall&, const Args& args) -> Answer {
       auto parts = path_list(args, "paths");
       if (!parts) return parts.error();
       return path::join(*parts);
     }},
    {"normalize", on_path<path::normalize>},
    {"dirname", on_path<path::dirname>},
    {"extname", on_path<path::extname>},
    {"basename",
     [](PathModule&, const CommandCall&, const Args& args) -> Answer {
       auto p = args.string("path");
       if (!p) return p.error();
       auto ext = args.optional_string("ext");
       if (!ext) return ext.error();
       // The two-argument overload is used only when ext is present.
       return *ext ? path::basename(*p, **ext) : path::basename(*p);
     }},
    {"is_absolute",
     [](PathModule&, const CommandCall&, const Args& args) -> Answer {
       auto p = args.string("path");
       if (!p) return p.error();
       return path::is_absolute(*p);
     }},
};

}  // namespace

CommandOutcome PathModule::handle_command(CommandCall& incoming) {
  return core_plugins::run_command(*this, incoming, PATH_COMMANDS);
}

std::vector<std::string_view> PathModule::command_names() const {
  return core_plugins::command_names(PATH_COMMANDS);
}

// ---- menu, tray ----

UnsupportedModule::UnsupportedModule(std::string_view name)
    : name_(name), commands_(bridge::catalogue_commands(std::string(bridge::CORE_MANIFEST_PREFIX).append(name))) {}

CommandOutcome UnsupportedModule::handle_command(CommandCall& call) {
  for (auto command : commands_) {
    // Only names that the catalogue lists for this module are rejected here; any other command is
    // declined.
    if (command == call.name) {
      // The error quotes the whole command text, not just the name after '|'.
      call.reply.reject("Command " + call.command + " is not supported on this platform");
      return CommandOutcome::Handled;
    }
  }
  return CommandOutcome::Declined;
}

std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
  auto resources = std::make_shared<ResourceTable>();
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<AppModule>());
  plugins.push_back(std::make_unique<EventModule>());
  plugins.push_back(std::make_unique<WindowModule>());
  plugins.push_back(std::make_unique<WebviewModule>());
  plugins.push_back(std::make_unique<PathModule>());
  plugins.push_back(std::make_unique<ResourcesModule>(resources));
  plugins.push_back(std::make_unique<UnsupportedModule>("menu"));
  plugins.push_back(std::make_unique<UnsupportedModule>("tray"));
  plugins.push_back(std::make_unique<ImageModule>(resources));
  return plugins;
}

}  // namespace velmo
