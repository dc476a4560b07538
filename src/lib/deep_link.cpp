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

void handle_deep_link(const velmo::ShellApp& app, const velmo::ShellEvent& event) {
  auto payload = nlohmann::json::parse(event.payload, nullptr, /*allow_exceptions=*/false);
  if (!payload.is_array()) return;
  std::vector<velmo::web::Url> links;
  for (const auto& element : payload) {
    if (!element.is_string()) return;
    auto url = velmo::web::Url::parse(element.get<std::string>());
    if (!url) return;
    links.push_back(std::move(*url));
  }
  auto main = app.get_window(MAIN_WINDOW_LABEL);
  if (!main) return;
  (void)main->send_window_message(velmo::WindowMessage::Show);
  (void)main->send_window_message(velmo::WindowMessage::Focus);
  const auto app_url = context::build_settings().app_url;
  for (const auto& link : links) {
    if (auto path = deep_link_path(link)) {
      (void)main->run_page_script("location.href='" + std::string(app_url) + *path + "'");
    }
  }
}

}  // namespace kalvoren
