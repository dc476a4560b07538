// POSIX path texts, as the page's path module sees them, and the folders of
// this desktop by the numbers the page uses for them. Pure functions of their
// inputs: nothing here touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/support/result.h"

namespace velmo::path {

// Paths follow the POSIX rules (IEEE Std 1003.1, 4.13 Pathname Resolution):
// '/' separates, a leading '/' makes a path absolute, "." is the folder
// itself, ".." its parent, and the parent of the root is the root.

// Collapses repeated separators and resolves "." and ".." without looking at
// the file system; keeps a trailing separator. "" becomes ".".
std::string normalize(std::string_view path);
// The non-empty parts joined by '/', normalised; "." when there is none.
std::string join(const std::vector<std::string>& parts);
// From right to left, the parts up to the first absolute one, in front of them
// `cwd` when none is absolute; normalised, without a trailing separator.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
// The path without its last part: "." for a bare name, "/" for the root.
std::string dirname(std::string_view path);
// The last part (trailing separators ignored), without `ext` when it ends in
// it and is longer than it.
std::string basename(std::string_view path, std::optional<std::string_view> ext = std::nullopt);
// From the last '.' of the last part to its end; "" when there is no '.' or
// the part starts with its only '.' (".profile"), and for "..".
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

// The numbers by which a page names a folder.
enum class BaseDirectory {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
};
inline constexpr int FIRST_BASE_DIRECTORY = 1;
inline constexpr int LAST_BASE_DIRECTORY = 23;

std::string_view base_directory_name(BaseDirectory dir);

// What the application adds to the desktop's folders.
struct AppFolders {
  std::string identifier;                 // the application's own folders are named after it
  std::string product_name;               // its resources are installed under it
  std::optional<std::string> executable;  // the running program's file
};

// Where the application's resources are: /usr/lib/<product name> for a
// program installed in /usr/bin, else the program's own folder.
std::optional<std::string> resource_dir(const AppFolders& app);
// "deb" for a program installed under /usr but outside /usr/local (the only
// package this build makes), none otherwise.
std::optional<std::string> bundle_type(const std::optional<std::string>& executable);

// The folder of this desktop (XDG base and user folders, read from the
// environment), or an error when the desktop has none.
Result<std::string> resolve_directory(BaseDirectory dir, const AppFolders& app);

}  // namespace velmo::path
