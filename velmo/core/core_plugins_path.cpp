/*
 * Text-only operations on POSIX paths, plus the mapping from a page's folder numbers to this
 * desktop's folders. normalize does the core work; join, resolve, bundle_type and
 * resolve_directory all pass their results through it. resolve_directory takes the desktop folders
 * from the environment helpers and, for the App kinds, appends the application's identifier. It
 * accepts only an absolute result and strips any trailing separator.
 */
#include "velmo/core/core_plugins_path.h"

#include "velmo/core/environment.h"

namespace velmo::path {
namespace {

// A lone "/" is kept, so the root is never emptied; "a//" becomes "a".
std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The last part of a path: "" for "" and for the root.
std::string_view last_part(std::string_view path) {
  // For example "/a/b/" gives "b" and "b" gives "b".
  path = without_trailing_separators(path);
  if (path == "/") return {};
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The loop runs while start equals the size too, so the text after the last '/' is visited; an
  // empty final part is skipped.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." cancels only a preceding real name. For example, "a/./b/../c" gives "a/c", "/../a"
      // gives "/a", and "../../a" keeps both "..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  // A path that cancels itself, such as "a/..", becomes "."; "a/b/" keeps its trailing '/'.
  if (out.empty()) out = ".";
  if (trailing && out != "/") out += '/';
  return out;
}

// Empty parts are skipped, and a later absolute part does not reset the path: {"a", "", "/b"}
// joins to "a//b", which normalises to "a/b".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? "." : normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  bool absolute = false;
  // Walks from the last part and stops after the first absolute one. For example, {"/x", "y",
  // "/z", "w"} gives "/z/w" without using cwd.
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    absolute = it->front() == '/';
  }
  if (!absolute) resolved = resolved.empty() ? std::string(cwd) : std::string(cwd) + "/" + resolved;
  std::string out = normalize(resolved);
  // Removes the trailing separator that normalize keeps, except on the root.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// For example "/a/b/" gives "/a", "/a" gives "/", "a//b" gives "a" and "b" gives ".".
std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = without_trailing_separators(path);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  path = path.substr(0, slash);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path.empty() ? "/" : std::string(path);
}

std::string basename(std::string_view path, std::optional<std::string_view> ext) {
  std::string_view name = last_part(path);
  // The name must be longer than the extension, so basename("a.txt", ".txt") is "a" but
  // basename(".txt", ".txt") stays ".txt".
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
    name.remove_suffix(ext->size());
  }
  return std::string(name);
}

std::string extname(std::string_view path) {
  std::string_view name = last_part(path);
  // Without this check, ".." would yield "." because its last dot is not at index 0.
  if (name == "..") return {};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot));
}

bool is_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

std::string_view base_directory_name(BaseDirectory dir) {
  static constexpr std::string_view NAMES[] = {
      "Audio",  "Cache",   "Config",     "Data", "LocalData", "Document", "Download",     "Picture",
      "Public", "Video",   "Resource",   "Temp", "AppConfig", "AppData",  "AppLocalData", "AppCache",
      "AppLog", "Desktop", "Executable", "Font", "Home",      "Runtime",  "Template"};
  // NAMES follows the enum order, so value 1 (Audio) is index 0.
  return NAMES[static_cast<int>(dir) - FIRST_BASE_DIRECTORY];
}

std::optional<std::string> resource_dir(const AppFolders& app) {
  // With no executable, or a relative one, there is no resource folder.
  if (!app.executable || !is_absolute(*app.executable)) return std::nullopt;
  std::string folder = dirname(*app.executable);
  // Only an exact "/usr/bin" maps to /usr/lib; a program in /usr/local/bin gets its own folder.
  if (folder == "/usr/bin") return "/usr/lib/" + app.product_name;
  return folder;
}

std::optional<std::string> bundle_type(const std::optional<std::string>& executable) {
  if (!executable) return std::nullopt;
  // Packages never install into /usr/local (Debian Policy 9.1.2): a program
  // there was installed by hand.
  const std::string file = normalize(*executable);
  // Normalising first means "/usr/../opt/x" is judged as "/opt/x" and gets no bundle type.
  if (file.starts_with("/usr/") && !file.starts_with("/usr/local/")) return std::string("deb");
  return std::nullopt;
}

Result<std::string> resolve_directory(BaseDirectory dir, const AppFolders& app) {
  // A missing base or an empty name gives no folder, so AppLog, which nests two levels (<local
  // data>/<identifier>/logs), fails if either level is missing.
  auto under = [](const std::optional<std::string>& base, std::string_view name) -> std::optional<std::string> {
    if (!base || name.empty()) return std::nullopt;
    return join({*base, std::string(name)});
  };
  std::optional<std::string> folder;
  switch (dir) {
    case BaseDirectory::Audio:
      folder = user_dir(UserDir::Music);
      break;
    case BaseDirectory::Cache:
      folder = cache_dir();
      break;
    case BaseDirectory::Config:
      folder = config_dir();
      break;
    case BaseDirectory::Data:
    // Data and LocalData share one folder, as do AppData and AppLocalData below.
    case BaseDirectory::LocalData:
      folder = local_data_dir();
      break;
    case BaseDirectory::Document:
      folder = user_dir(UserDir::Documents);
      break;
    case BaseDirectory::Download:
      folder = user_dir(UserDir::Download);
      break;
    case BaseDirectory::Picture:
      folder = user_dir(UserDir::Pictures);
      break;
    case BaseDirectory::Public:
      folder = user_dir(UserDir::PublicShare);
      break;
    case BaseDirectory::Video:
      folder = user_dir(UserDir::Videos);
      break;
    case BaseDirectory::Resource:
      folder = resource_dir(app);
      break;
    case BaseDirectory::Temp:
      folder = temp_dir();
      break;
    case BaseDirectory::AppConfig:
      folder = under(config_dir(), app.identifier);
      break;
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData:
      folder = under(local_data_dir(), app.identifier);
      break;
    case BaseDirectory::AppCache:
      folder = under(cache_dir(), app.identifier);
      break;
    case BaseDirectory::AppLog:
      folder = under(under(local_data_dir(), app.identifier), "logs");
      break;
    case BaseDirectory::Desktop:
      folder = user_dir(UserDir::Desktop);
      break;
    case BaseDirectory::Executable:
      folder = user_executable_dir();
      break;
    case BaseDirectory::Font:
      folder = under(local_data_dir(), "fonts");
      break;
    case BaseDirectory::Home:
      folder = home_dir();
      break;
    case BaseDirectory::Runtime:
      folder = runtime_dir();
      break;
    case BaseDirectory::Template:
      folder = user_dir(UserDir::Templates);
      break;
  }
  // A folder that is missing or relative is reported by its page name, such as `Runtime`.
  if (!folder || !is_absolute(*folder)) {
    return Error{"the folder `" + std::string(base_directory_name(dir)) + "` is not known on this desktop"};
  }
  std::string out = normalize(*folder);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace velmo::path
