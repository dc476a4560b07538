/*
 * Resolves the user's folders, languages and a few flags from environment variables, following the
 * XDG Base Directory and xdg-user-dirs conventions, and reads /proc/self/exe for the program's own
 * file. The env helper treats an empty variable as unset. Each XDG path accepts only an absolute
 * value before falling back to a folder under $HOME. user_dir reads config_dir()/user-dirs.dirs
 * through parse_user_dirs on every call, and nothing is cached.
 */
#include "velmo/core/environment.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace velmo {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// XDG base directories: the variable when it holds an absolute path, else the
// default under $HOME.
std::optional<std::string> xdg_dir(const char* variable, const char* fallback) {
  // A relative value such as "cfg" is ignored as if unset; with HOME=/home/u and the variable
  // unset, XDG_CONFIG_HOME yields /home/u/.config.
  if (auto v = env(variable); v && (*v)[0] == '/') return v;
  if (auto home = env("HOME")) return *home + "/" + fallback;
  return std::nullopt;
}

// "en_US.UTF-8@euro" -> "en-US"; empty for C/POSIX.
std::string posix_locale_to_tag(std::string_view locale) {
  // Codeset and modifier are cut first, so "en_US.UTF-8@euro" keeps "en_US", and "C.UTF-8" reduces
  // to "C", which gives no tag.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag(locale);
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

}  // namespace

std::optional<std::string> local_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}
std::optional<std::string> config_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::vector<std::string> user_languages() {
  std::vector<std::string> tags;
  // Adds one locale's tag unless it is empty or already present, keeping first-come order.
  auto add = [&](std::string_view locale) {
    std::string tag = posix_locale_to_tag(locale);
    if (tag.empty()) return;
    for (const auto& t : tags)
      if (t == tag) return;
    tags.push_back(std::move(tag));
  };
  // LANGUAGE is a priority list, honoured only with a real locale (gettext's rule).
  std::optional<std::string> locale = env("LC_ALL");
  if (!locale) locale = env("LC_MESSAGES");
  if (!locale) locale = env("LANG");
  // Without a usable locale, LANGUAGE is ignored too and the list stays empty.
  if (!locale || posix_locale_to_tag(*locale).empty()) return tags;
  if (auto list = env("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      // Empty items, as in "fr::de", give empty tags and are skipped by add.
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  // The locale itself comes last: LANGUAGE=fr:de_DE with LANG=de_DE.UTF-8 yields fr, de-DE,
  // because this second de-DE is a duplicate.
  add(*locale);
  return tags;
}

bool webview_automation_requested() {
  const char* v = std::getenv("VELMO_WEBVIEW_AUTOMATION");
  return v != nullptr && std::string_view(v) == "true";
}

std::optional<std::string> home_dir() {
  return env("HOME");
}
std::optional<std::string> cache_dir() {
  return xdg_dir("XDG_CACHE_HOME", ".cache");
}

std::optional<std::string> runtime_dir() {
  // The same absolute-path rule as xdg_dir, but with no fallback under $HOME.
  if (auto v = env("XDG_RUNTIME_DIR"); v && (*v)[0] == '/') return v;
  return std::nullopt;
}

std::string temp_dir() {
  if (auto v = env("TMPDIR"); v && (*v)[0] == '/') return *v;
  return "/tmp";
}

std::optional<std::string> user_executable_dir() {
  return xdg_dir("XDG_BIN_HOME", ".local/bin");
}

std::map<std::string, std::string> parse_user_dirs(std::string_view text, std::string_view home) {
  std::map<std::string, std::string> dirs;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line need not end in a newline, and the trailing '\r' trimmed below lets CRLF files
    // parse too.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    // Lines without '=', or with nothing before it, are skipped.
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view name = line.substr(0, eq);
    std::string_view quoted = line.substr(eq + 1);
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') continue;
    // The value is a shell double-quoted string: a backslash keeps the next
    // character as it is.
    std::string value;
    bool bad = false;
    // Walks the characters between the quotes; a backslash just before the closing quote, or a
    // bare quote inside, discards the whole line.
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
      char c = quoted[i];
      if (c == '\\') {
        if (i + 2 >= quoted.size()) {
          bad = true;
          break;
        }
        c = quoted[++i];
      } else if (c == '"') {
        bad = true;
        break;
      }
      value.push_back(c);
    }
    if (bad) continue;
    constexpr std::string_view HOME_PREFIX = "$HOME";
    // $HOME is replaced only when it is the whole value or is followed by '/': "$HOME/Music"
    // becomes home + "/Music", while "$HOMEX" or a relative path is dropped.
    if (value.rfind(HOME_PREFIX, 0) == 0 && (value.size() == HOME_PREFIX.size() || value[HOME_PREFIX.size()] == '/')) {
      value = std::string(home) + value.substr(HOME_PREFIX.size());
    } else if (value.empty() || value.front() != '/') {
      continue;
    }
    // A later line with the same name overwrites an earlier one.
    dirs[std::string(name)] = std::move(value);
  }
  return dirs;
}

std::optional<std::string> user_dir(UserDir dir) {
  // Indexed by the enum's value, so this order must match UserDir's declaration order.
  static constexpr const char* NAMES[] = {"XDG_DESKTOP_DIR",   "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR",
                                          "XDG_MUSIC_DIR",     "XDG_PICTURES_DIR",  "XDG_PUBLICSHARE_DIR",
                                          "XDG_TEMPLATES_DIR", "XDG_VIDEOS_DIR"};
  auto home = home_dir();
  // Without HOME no folder is given, even one the file records as an absolute path.
  if (!home) return std::nullopt;
  if (auto config = config_dir()) {
    std::ifstream file(*config + "/user-dirs.dirs");
    if (file) {
      std::ostringstream text;
      text << file.rdbuf();
      auto dirs = parse_user_dirs(text.str(), *home);
      if (auto it = dirs.find(NAMES[static_cast<int>(dir)]); it != dirs.end()) return it->second;
    }
  }
  if (dir == UserDir::Desktop) return *home + "/Desktop";
  return std::nullopt;
}

std::optional<std::string> current_executable() {
  std::error_code ec;
  // The target of the /proc/self/exe link; an error or an empty path gives none.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path.string();
}

}  // namespace velmo
