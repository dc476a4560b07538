#include "velmo/core/environment.h"

#include <cstdlib>
#include <string_view>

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
  if (auto v = env(variable); v && (*v)[0] == '/') return v;
  if (auto home = env("HOME")) return *home + "/" + fallback;
  return std::nullopt;
}

// "en_US.UTF-8@euro" -> "en-US"; empty for C/POSIX.
std::string posix_locale_to_tag(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag(locale);
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

}  // namespace

std::optional<std::string> local_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::optional<std::string> config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::vector<std::string> user_languages() {
  std::vector<std::string> tags;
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
  if (!locale || posix_locale_to_tag(*locale).empty()) return tags;
  if (auto list = env("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  add(*locale);
  return tags;
}

bool webview_automation_requested() {
  const char* v = std::getenv("VELMO_WEBVIEW_AUTOMATION");
  return v != nullptr && std::string_view(v) == "true";
}

}  // namespace velmo
