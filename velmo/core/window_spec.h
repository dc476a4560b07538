// The creation options of a window and its web view, and the handler kinds a
// window can carry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmo/web/url.h"

namespace velmo {

class ShellApp;
class ShellWindow;

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
};

enum class Theme { Light, Dark };
enum class PageLoadPhase { Started, Finished };
// Which documents of a web view a page script runs in.
enum class ScriptFrames { MainFrameOnly, AllFrames };

struct PageScript {
  std::string source;
  ScriptFrames frames = ScriptFrames::MainFrameOnly;
};

// Where a window's web view starts: an external URL, or a path resolved
// against the configured frontend location.
struct WindowUrl {
  enum class Kind { External, AppPath };
  Kind kind = Kind::AppPath;
  std::string text;  // the URL's href, or the application path

  static WindowUrl external(const web::Url& url) { return {Kind::External, url.href()}; }
  static WindowUrl app_path(std::string path) { return {Kind::AppPath, std::move(path)}; }
};

// Called on the loop thread for every page load of a window's main frame, with
// the URL the web view shows at that moment.
using PageLoadHandler = std::function<void(const ShellWindow&, const web::Url&, PageLoadPhase)>;
// Called on the loop thread before every top-level navigation of the main frame;
// false cancels it.
using NavigationHandler = std::function<bool(const web::Url&)>;

// How a window and its web view look and behave, as the window is created.
struct WindowOptions {
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<double> min_inner_width;
  std::optional<double> min_inner_height;
  bool centered = false;
  std::optional<Theme> theme;
  std::optional<Rgba> background_color;          // the window's
  std::optional<Rgba> webview_background_color;  // the web view's
  bool resizable = true;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  // When on, the framework takes over file drops on the web view; when off,
  // drags and drops stay with the page.
  bool drag_drop_handler = true;
};

struct WindowSpec : WindowOptions {
  std::string label;
  WindowUrl url;
  std::vector<PageScript> page_scripts;
  PageLoadHandler on_page_load;
  NavigationHandler on_navigation;
};

}  // namespace velmo
