// The "window" and "webview" modules: what a page may ask about its windows,
// monitors and the pointer, and the few actions it is granted. Each window has
// one web view of its own label.
#include <algorithm>
#include <cmath>
#include <limits>

#include "velmo/core/app.h"
#include "velmo/core/app_inner.h"
#include "velmo/core/core_plugins.h"
#include "velmo/core/core_plugins_support.h"

namespace velmo {

using core_plugins::Answer;
using core_plugins::Args;
using core_plugins::CommandEntry;

namespace {

// The monitor list, or an empty one when the application cannot give it, so the monitor queries
// answer null or an empty list rather than an error.
std::vector<MonitorInfo> monitors_of(const CommandCall& call) {
  auto monitors = call.app.monitors();
  return monitors ? std::move(*monitors) : std::vector<MonitorInfo>{};
}

nlohmann::json to_json(const PhysicalPosition& p) {
  return {{"x", p.x}, {"y", p.y}};
}
nlohmann::json to_json(const PhysicalSize& s) {
  return {{"width", s.width}, {"height", s.height}};
}

// A missing monitor becomes JSON null, and so does a monitor's absent name; the work area is
// nested as its own size and position.
nlohmann::json to_json(const std::optional<MonitorInfo>& m) {
  if (!m) return nullptr;
  return {{"name", m->name ? nlohmann::json(*m->name) : nlohmann::json(nullptr)},
          {"size", to_json(m->size)},
          {"position", to_json(m->position)},
          {"workArea", {{"size", to_json(m->work_area_size)}, {"position", to_json(m->work_area_position)}}},
          {"scaleFactor", m->scale_factor}};
}

// Edges are held as doubles. Right and bottom lie one past the last pixel, so a 1920-wide monitor
// at x 0 spans 0 to 1920, and the point 1920 lies outside it.
struct Rect {
  double left, top, right, bottom;
};
Rect rect_of(const PhysicalPosition& p, const PhysicalSize& s) {
  return {static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.x) + s.width,
          static_cast<double>(p.y) + s.height};
}

// The state of the window named by the optional label, or of the calling window; a failed lookup
// is passed on as the error.
Result<NativeWindowState> state_of(const CommandCall& call, const Args& args) {
  auto w = core_plugins::target_window(call, args);
  if (!w) return w.error();
  return (*w)->native->state();
}

// A query that reads one field of the window's state.
template <typename F>
Answer query(const CommandCall& call, const Args& args, F field) {
  // Each state query takes one snapshot and hands it to the field reader, so any failure of the
  // window lookup becomes the command's error.
  auto state = state_of(call, args);
  if (!state) return state.error();
  return field(*state);
}

// The label argument of the monitor and pointer queries names the asking
// window; it plays no part in the answer but must be a text when given.
Result<void> check_label(const Args& args) {
  auto label = args.optional_string("label");
  if (!label) return label.error();
  return ok();
}

// The answer of a command that exists on mobile platforms only; here it always fails, e.g.
// "`activity_name` is only available on Android".
Answer only_on(std::string_view command, std::string_view platform) {
  return Error{"`" + std::string(command) + "` is only available on " + std::string(platform)};
}

}  // namespace

// The first monitor in list order whose half-open rectangle holds the point. With monitors at
// 0..1920 and 1920..3840, x 1920 falls to the second and x -1 to none.
std::optional<MonitorInfo> monitor_at(const std::vector<MonitorInfo>& monitors, double x, double y) {
  for (const auto& m : monitors) {
    Rect r = rect_of(m.position, m.size);
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return m;
  }
  return std::nullopt;
}

std::optional<MonitorInfo> monitor_of_window(const std::vector<MonitorInfo>& monitors, const PhysicalPosition& position,
                                             const PhysicalSize& size) {
  // The monitor that shows the largest part of the window; for a window on
  // none of them, the one nearest to its centre.
  const Rect w = rect_of(position, size);
  // The centre is used only for the fallback by distance.
  const double cx = (w.left + w.right) / 2, cy = (w.top + w.bottom) / 2;
  const MonitorInfo* best = nullptr;
  double best_area = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const auto& m : monitors) {
    Rect r = rect_of(m.position, m.size);
    // The overlap area clamps each side at zero, so a window beside or apart from the monitor
    // counts 0. A window spanning 1800..2200 by 100..400 gets 120*300 = 36000 on a monitor at
    // 0..1920 and 280*300 = 84000 on one at 1920..3840, which wins.
    double area = std::max(0.0, std::min(w.right, r.right) - std::max(w.left, r.left)) *
                  std::max(0.0, std::min(w.bottom, r.bottom) - std::max(w.top, r.top));
    // The distance from the centre to the nearest point of the monitor, 0 when the centre is
    // inside: a centre at x -500 beside a monitor starting at 0 gives dx 500.
    double dx = std::max({r.left - cx, 0.0, cx - r.right}), dy = std::max({r.top - cy, 0.0, cy - r.bottom});
    double distance = std::hypot(dx, dy);
    // Only a strictly larger area wins, so the earlier of two equal overlaps stays. Distance
    // decides only while no monitor has shown any part of the window; once one has, monitors with
    // no overlap never replace it.
    if (area > best_area || (best_area == 0 && area == 0 && distance < best_distance)) {
      best = &m;
      best_area = area;
      best_distance = distance;
    }
  }
  // An empty monitor list leaves best unset, and the answer is then JSON null.
  if (best == nullptr) return std::nullopt;
  return *best;
}

namespace {

using S = const NativeWindowState&;

// The window module's commands, searched in order by name. The per-window ones read the target
// from the optional `label` argument, and every state query reads a fresh snapshot.
constexpr CommandEntry<WindowModule> WINDOW_COMMANDS[] = {
    {"get_all_windows",
     [](WindowModule&, const CommandCall& call, const Args&) -> Answer {
       // Takes no arguments; a failure to list the windows becomes the command's error.
       auto labels = call.app.window_labels();
       if (!labels) return labels.error();
       return *labels;
     }},
    {"scale_factor", [](WindowModule&, const CommandCall& c,
                        const Args& a) { return query(c, a, [](S s) { return s.scale_factor; }); }},
    {"inner_position", [](WindowModule&, const CommandCall& c,
                          const Args& a) { return query(c, a, [](S s) { return to_json(s.inner_position); }); }},
    {"outer_position", [](WindowModule&, const CommandCall& c,
                          const Args& a) { return query(c, a, [](S s) { return to_json(s.outer_position); }); }},
    {"inner_size", [](WindowModule&, const CommandCall& c,
                      const Args& a) { return query(c, a, [](S s) { return to_json(s.inner_size); }); }},
    {"outer_size", [](WindowModule&, const CommandCall& c,
                      const Args& a) { return query(c, a, [](S s) { return to_json(s.outer_size); }); }},
    {"is_fullscreen",
     [](WindowModule&, const CommandCall& c, const Args& a) { return query(c, a, [](S s) { return s.fullscreen; }); }},
    {"is_minimized",
     [](WindowModule&, const CommandCall& c, const Args& a) { return query(c, a, [](S s) { return s.minimized; }); }},
    {"is_maximized",
     [](WindowModule&, const CommandCall& c, const Args& a) { return query(c, a, [](S s) { return s.maximized; }); }},
    {"is_focused",
     [](WindowModule&, const CommandCall& c, const Args& a) { return query(c, a, [](S s) { return s.focused; }); }},
    {"is_decorated",
     [](WindowModule&, const CommandCall& c, const Args& a) { return query(c, a, [](S s) { return s.decorated; }); }},
    {"is_resizable",
     [](WindowModule&, const CommandCall& c, const Args& a) { return query(c, a, [](S s) { return s.resizable; }); }},
    {"is_maximizable",
     [](WindowModule&, const CommandCall& c, const Args& a) { return query(c, a, [](S s) { return s.maximizable; }); }},
    {"is_minimizable",
     [](WindowModule&, const CommandCall& c, const Args& a) { return query(c, a, [](S s) { return s.minimizable; }); }},
    {"is_closable",
     [](WindowModule&, const CommandCall& c, const Args& a) { return query(c, a, [](S s) { return s.closable; }); }},
    {"is_visible",
     [](WindowModule&, const CommandCall& c, const Args& a) { return query(c, a, [](S s) { return s.visible; }); }},
    {"is_enabled",
     [](WindowModule&, const CommandCall& c, const Args& a) { return query(c, a, [](S s) { return s.enabled; }); }},
    {"is_always_on_top", [](WindowModule&, const CommandCall& c,
                            const Args& a) { return query(c, a, [](S s) { return s.always_on_top; }); }},
    {"title",
     [](WindowModule&, const CommandCall& c, const Args& a) { return query(c, a, [](S s) { return s.title; }); }},
    {"theme", [](WindowModule&, const CommandCall& c,
                 const Args& a) { return query(c, a, [](S s) { return s.theme == Theme::Dark ? "dark" : "light"; }); }},
    {"current_monitor",
     [](WindowModule&, const CommandCall& call, const Args& args) -> Answer {
       // The window is placed by its outer position and size, not by its inner area.
       auto state = state_of(call, args);
       if (!state) return state.error();
       return to_json(monitor_of_window(monitors_of(call), state->outer_position, state->outer_size));
     }},
    {"primary_monitor",
     [](WindowModule&, const CommandCall& call, const Args& args) -> Answer {
       // The label is checked only for its type, because the primary monitor does not depend on
       // the window.
       if (auto r = check_label(args); !r) return r.error();
       return to_json(call.app.primary_monitor());
     }},
    {"available_monitors",
     [](WindowModule&, const CommandCall& call, const Args& args) -> Answer {
       if (auto r = check_label(args); !r) return r.error();
       // Starts as an empty array, so no monitors answers [] rather than null.
       nlohmann::json list = nlohmann::json::array();
       for (const auto& m : monitors_of(call)) list.push_back(to_json(m));
       return list;
     }},
    {"monitor_from_point",
     [](WindowModule&, const CommandCall& call, const Args& args) -> Answer {
       if (auto r = check_label(args); !r) return r.error();
       // Both coordinates are required numbers, compared against the monitors' physical
       // rectangles.
       auto x = args.number("x");
       if (!x) return x.error();
       auto y = args.number("y");
       if (!y) return y.error();
       return to_json(monitor_at(monitors_of(call), *x, *y));
     }},
    {"cursor_position",
     [](WindowModule&, const CommandCall& call, const Args& args) -> Answer {
       if (auto r = check_label(args); !r) return r.error();
       auto p = call.app.cursor_position();
       // An unknown pointer position is an error, not null.
       if (!p) return Error{"the pointer's position is not known"};
       return to_json(*p);
     }},
    {"show",
     [](WindowModule&, const CommandCall& call, const Args& args) -> Answer {
       auto w = core_plugins::target_window(call, args);
       if (!w) return w.error();
       (void)ShellWindow(*w).send_window_message(WindowMessage::Show);
       // The message's result is dropped above, so show answers null whenever the window was
       // found.
       return nullptr;
     }},
    {"start_dragging",
     [](WindowModule&, const CommandCall& call, const Args& args) -> Answer {
       auto w = core_plugins::target_window(call, args);
       if (!w) return w.error();
       // Unlike show, a failure to start the drag is passed back as the error.
       if (auto r = (*w)->native->start_dragging(); !r) return r.error();
       return nullptr;
     }},
    {"internal_toggle_maximize",
     [](WindowModule&, const CommandCall& call, const Args& args) -> Answer {
       auto w = core_plugins::target_window(call, args);
       if (!w) return w.error();
       // A window the user may not resize keeps its size.
       auto state = (*w)->native->state();
       // Both flags must be set; with either one off, the command still answers null but leaves
       // the window as it is. Otherwise the current maximized flag picks the opposite message.
       if (state.resizable && state.maximizable) {
         (void)ShellWindow(*w).send_window_message(state.maximized ? WindowMessage::Unmaximize
                                                                   : WindowMessage::Maximize);
       }
       return nullptr;
     }},
    {"activity_name",
     [](WindowModule&, const CommandCall&, const Args&) { return only_on("activity_name", "Android"); }},
    {"scene_identifier",
     [](WindowModule&, const CommandCall&, const Args&) { return only_on("scene_identifier", "iOS"); }},
};

}  // namespace

// Names the table lacks are declined so the caller can report them; argument errors and command
// results are answered inside run_command.
CommandOutcome WindowModule::handle_command(CommandCall& incoming) {
  return core_plugins::run_command(*this, incoming, WINDOW_COMMANDS);
}

// The names come in table order, from the same table that handle_command searches.
std::vector<std::string_view> WindowModule::command_names() const {
  return core_plugins::command_names(WINDOW_COMMANDS);
}

namespace {

// The web view module's commands. Each window carries one web view under its own label, so the
// window's state snapshot also answers the web view queries.
constexpr CommandEntry<WebviewModule> WEBVIEW_COMMANDS[] = {
    {"get_all_webviews",
     [](WebviewModule&, const CommandCall& call, const Args&) -> Answer {
       auto labels = call.app.window_labels();
       if (!labels) return labels.error();
       nlohmann::json list = nlohmann::json::array();
       // Each entry repeats the window's label as the web view's label, e.g. the window main gives
       // {windowLabel: main, label: main}.
       for (const auto& label : *labels) list.push_back({{"windowLabel", label}, {"label", label}});
       return list;
     }},
    {"webview_position", [](WebviewModule&, const CommandCall& c,
                            const Args& a) { return query(c, a, [](S s) { return to_json(s.webview_position); }); }},
    {"webview_size", [](WebviewModule&, const CommandCall& c,
                        const Args& a) { return query(c, a, [](S s) { return to_json(s.webview_size); }); }},
    {"internal_toggle_devtools",
     [](WebviewModule&, const CommandCall& call, const Args& args) -> Answer {
       // The toggle gives no result, so the command answers null once the window is found.
       auto w = core_plugins::target_window(call, args);
       if (!w) return w.error();
       (*w)->native->toggle_devtools();
       return nullptr;
     }},
};

}  // namespace

CommandOutcome WebviewModule::handle_command(CommandCall& incoming) {
  return core_plugins::run_command(*this, incoming, WEBVIEW_COMMANDS);
}

std::vector<std::string_view> WebviewModule::command_names() const {
  return core_plugins::command_names(WEBVIEW_COMMANDS);
}

}  // namespace velmo
