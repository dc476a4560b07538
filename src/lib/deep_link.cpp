#include "src/lib/deep_link.h"

#include <algorithm>
#include <vector>

#include "context/settings.h"
#include "src/lib/windows.h"

namespace kalvoren {
namespace {

bool is_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         DEEP_LINK_PATH_CHARS.find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> deep_link_path(const velmo::web::Url& link) {
  std::string path;
  if (link.has_host()) path = "/" + link.host_serialized();
  path += link.pathname();
  if (link.query()) path += "?" + *link.query();
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (!std::all_of(path.begin(), path.end(), is_path_char)) return std::nullopt;
  return path;
}

std::optional<std::vector<std::string>> deep_link_scripts(std::string_view payload, std::string_view app_url) {
  auto value = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!value.is_array()) return std::nullopt;
  std::vector<velmo::web::Url> links;
  for (const auto& element : value) {
    if (!element.is_string()) return std::nullopt;
    auto url = velmo::web::Url::parse(element.get<std::string>());
    if (!url) return std::nullopt;
    links.push_back(std::move(*url));
  }
  std::vector<std::string> scripts;
  for (const auto& link : links) {
    if (auto path = deep_link_path(link)) scripts.push_back("location.href='" + std::string(app_url) + *path + "'");
  }
  return scripts;
}

void handle_deep_link(const velmo::ShellApp& app, const velmo::ShellEvent& event) {
  // The window steps belong to the loop thread; an emit from elsewhere is
  // carried out there.
  if (!app.on_loop_thread()) {
    (void)app.post_to_event_loop([app, event] { handle_deep_link(app, event); });
    return;
  }
  auto scripts = deep_link_scripts(event.payload, context::build_settings().app_url);
  if (!scripts) return;
  auto main = app.get_window(MAIN_WINDOW_LABEL);
  if (!main) return;
  (void)main->send_window_message(velmo::WindowMessage::Show);
  (void)main->send_window_message(velmo::WindowMessage::Focus);
  for (auto& script : *scripts) (void)main->run_page_script(std::move(script));
}

}  // namespace kalvoren
