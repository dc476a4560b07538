// Watches the top-level windows of an X display from outside and prints one
// JSON object per line for every change the end-to-end tests look at:
//
//   {"t": 12.345678, "event": "map", "window": "0x400007", "role": "splash",
//    "title": "Kalvoren", "pid": 1234, "x": 240, "y": 90, "width": 1440, ...}
//
// "t" is CLOCK_MONOTONIC in seconds, the clock the test service stamps its
// log with. Events: create, map, unmap, configure, reparent, destroy and
// property (the role, title or icon changed). A window is followed after the
// window manager reparents it into its frame, because the observer selects
// structure events on the window itself, not only on the root. The first line
// is {"event": "ready"} once the root is being watched.
//
// "icon" is the size of the window's first _NET_WM_ICON image ("32x32"),
// empty when it has none. On a map line it is the icon the window had when it
// was mapped: the server reports a change made before the map before the map.
// (For a window mapped before the observer watched it, the line marked
// "noticed": "state", it is what the window had when it was first looked at.)
//
//   x11_observer [--paint ROLE]
//
// With --paint, the first window of that role is looked at every 2 ms from its
// map on, and one "paint" event is printed when a pixel near its centre is
// light (any channel at least 96): the moment a page's content (the splash's
// logo) is first on screen, where the window itself is dark.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <tuple>

namespace {

constexpr long TOPLEVEL_EVENTS = StructureNotifyMask | PropertyChangeMask;
// Copies of one event arrive back to back; a short memory suffices and keeps
// a later event that happens to carry the same serial from being dropped.
constexpr size_t RECENT_EVENTS = 8;

struct WindowInfo {
  std::string role;
  std::string title;
  long pid = -1;
  std::string icon;
  bool override_redirect = false;
};

struct Atoms {
  Atom role, net_wm_name, utf8_string, net_wm_pid, net_wm_icon;
};

double monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Windows vanish at any moment; a request about a window that is gone is not
// an error for an observer.
int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

int exit_on_io_error(Display*) {
  std::fflush(stdout);
  std::_Exit(0);
}

std::optional<std::string> text_property(Display* dpy, Window w, Atom property, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, property, 0, 4096, False, type, &actual_type, &format, &count, &remaining, &data) !=
          Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> result;
  if (actual_type != None && format == 8) {
    result = std::string(reinterpret_cast<char*>(data), count);
  }
  XFree(data);
  return result;
}

long cardinal_property(Display* dpy, Window w, Atom property) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  long value = -1;
  if (XGetWindowProperty(dpy, w, property, 0, 1, False, XA_CARDINAL, &actual_type, &format, &count, &remaining,
                         &data) == Success &&
      data != nullptr) {
    if (format == 32 && count == 1) value = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return value;
}

// "<width>x<height>" of the first image of an icon property, empty when none.
std::string icon_property(Display* dpy, Window w, Atom property) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  std::string size;
  if (XGetWindowProperty(dpy, w, property, 0, 2, False, XA_CARDINAL, &actual_type, &format, &count, &remaining,
                         &data) == Success &&
      data != nullptr) {
    if (format == 32 && count == 2) {
      const auto* values = reinterpret_cast<unsigned long*>(data);
      size = std::to_string(values[0]) + "x" + std::to_string(values[1]);
    }
    XFree(data);
  }
  return size;
}

constexpr int PAINT_BOX = 64;
constexpr unsigned long PAINT_LEVEL = 96;
constexpr int PAINT_POLL_MS = 2;

class Observer {
 public:
  explicit Observer(Display* dpy, std::string paint_role)
      : paint_role_(std::move(paint_role)),
        dpy_(dpy),
        root_(DefaultRootWindow(dpy)),
        atoms_{XInternAtom(dpy, "WM_WINDOW_ROLE", False), XInternAtom(dpy, "_NET_WM_NAME", False),
               XInternAtom(dpy, "UTF8_STRING", False), XInternAtom(dpy, "_NET_WM_PID", False),
               XInternAtom(dpy, "_NET_WM_ICON", False)} {}

  void start() {
    XSelectInput(dpy_, root_, SubstructureNotifyMask | PropertyChangeMask);
    Window root_return = 0, parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy_, root_, &root_return, &parent_return, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) track(children[i]);
      if (children) XFree(children);
    }
    XSync(dpy_, False);
    std::printf("{\"t\": %.6f, \"event\": \"ready\"}\n", monotonic_now());
    std::fflush(stdout);
  }

  void handle(const XEvent& ev) {
    if (seen_before(ev)) return;
    switch (ev.type) {
      case CreateNotify:
        if (ev.xcreatewindow.parent == root_) {
          bool mapped = track(ev.xcreatewindow.window);
          print(ev.xcreatewindow.window, "create");
          // The window manager may have mapped the window inside its frame
          // before our selection on the window took effect; that MapNotify
          // went to the frame only. The state read after the selection tells.
          if (mapped) {
            print(ev.xcreatewindow.window, "map", Geometry::WITH, ", \"noticed\": \"state\"");
            watch_paint(ev.xcreatewindow.window);
          }
        }
        break;
      case MapNotify:
        print(ev.xmap.window, "map", Geometry::WITH);
        watch_paint(ev.xmap.window);
        break;
      case UnmapNotify:
        print(ev.xunmap.window, ev.xany.send_event ? "withdraw" : "unmap");
        break;
      case ConfigureNotify:
        if (windows_.count(ev.xconfigure.window)) print(ev.xconfigure.window, "configure", Geometry::WITH);
        break;
      case ReparentNotify:
        if (windows_.count(ev.xreparent.window)) {
          char extra[64];
          std::snprintf(extra, sizeof extra, ", \"parent\": \"0x%lx\"", ev.xreparent.parent);
          print(ev.xreparent.window, "reparent", Geometry::WITHOUT, extra);
        }
        break;
      case DestroyNotify:
        print(ev.xdestroywindow.window, "destroy");
        windows_.erase(ev.xdestroywindow.window);
        break;
      case PropertyNotify:
        property_changed(ev.xproperty);
        break;
      default:
        break;
    }
  }

  // The poll timeout: short while a window's first paint is awaited.
  int poll_timeout_ms() const { return painting_ != 0 ? PAINT_POLL_MS : -1; }

  void look_for_paint() {
    if (painting_ == 0) return;
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy_, painting_, &attrs)) {
      painting_ = 0;
      return;
    }
    if (attrs.map_state != IsViewable) return;
    const int w = std::min(PAINT_BOX, attrs.width), h = std::min(PAINT_BOX, attrs.height);
    XImage* image = XGetImage(dpy_, painting_, (attrs.width - w) / 2, (attrs.height - h) / 2, w, h, AllPlanes, ZPixmap);
    if (image == nullptr) return;
    bool light = false;
    for (int y = 0; y < h && !light; ++y) {
      for (int x = 0; x < w && !light; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        light = ((p >> 16) & 0xff) >= PAINT_LEVEL || ((p >> 8) & 0xff) >= PAINT_LEVEL || (p & 0xff) >= PAINT_LEVEL;
      }
    }
    XDestroyImage(image);
    if (light) {
      print(painting_, "paint");
      painting_ = 0;
    }
  }

 private:
  enum class Geometry { WITH, WITHOUT };

  void watch_paint(Window w) {
    if (paint_role_.empty() || paint_watched_) return;
    auto it = windows_.find(w);
    if (it == windows_.end() || it->second.role != paint_role_) return;
    paint_watched_ = true;
    painting_ = w;
  }

  // One event reaches us once per window that selected it (the root and the
  // window itself); print it once. Property changes are selected on the window
  // only, and several of them (one per property another client set) carry one
  // serial, that of our own last request: they are never copies.
  bool seen_before(const XEvent& ev) {
    if (ev.type == PropertyNotify) return false;
    auto key = std::make_tuple(ev.type, ev.xany.serial, event_window(ev), ev.xany.send_event);
    for (const auto& k : recent_)
      if (k == key) return true;
    recent_.push_back(key);
    if (recent_.size() > RECENT_EVENTS) recent_.pop_front();
    return false;
  }

  static Window event_window(const XEvent& ev) {
    switch (ev.type) {
      case CreateNotify:
        return ev.xcreatewindow.window;
      case MapNotify:
        return ev.xmap.window;
      case UnmapNotify:
        return ev.xunmap.window;
      case ConfigureNotify:
        return ev.xconfigure.window;
      case ReparentNotify:
        return ev.xreparent.window;
      case DestroyNotify:
        return ev.xdestroywindow.window;
      default:
        return ev.xany.window;
    }
  }

  // Returns whether the window is already mapped. The server handles our
  // requests in order, so a map that this state does not show yet reaches us
  // as an event.
  bool track(Window w) {
    XSelectInput(dpy_, w, TOPLEVEL_EVENTS);
    WindowInfo info;
    XWindowAttributes attrs{};
    bool mapped = false;
    if (XGetWindowAttributes(dpy_, w, &attrs)) {
      info.override_redirect = attrs.override_redirect;
      mapped = attrs.map_state != IsUnmapped;
    }
    windows_[w] = info;
    refresh(w);
    return mapped;
  }

  // Returns whether the role, title or icon changed.
  bool refresh(Window w) {
    auto it = windows_.find(w);
    if (it == windows_.end()) return false;
    WindowInfo& info = it->second;
    std::string role = text_property(dpy_, w, atoms_.role, XA_STRING).value_or("");
    auto title = text_property(dpy_, w, atoms_.net_wm_name, atoms_.utf8_string);
    if (!title) title = text_property(dpy_, w, XA_WM_NAME, AnyPropertyType);
    long pid = cardinal_property(dpy_, w, atoms_.net_wm_pid);
    std::string icon = icon_property(dpy_, w, atoms_.net_wm_icon);
    bool changed = role != info.role || title.value_or("") != info.title || icon != info.icon;
    info.role = role;
    info.title = title.value_or("");
    info.pid = pid;
    info.icon = icon;
    return changed;
  }

  void property_changed(const XPropertyEvent& ev) {
    if (ev.window == root_) return;
    if (ev.atom != atoms_.role && ev.atom != atoms_.net_wm_name && ev.atom != XA_WM_NAME &&
        ev.atom != atoms_.net_wm_pid && ev.atom != atoms_.net_wm_icon)
      return;
    if (refresh(ev.window)) print(ev.window, "property");
  }

  void print(Window w, const char* event, Geometry geometry = Geometry::WITHOUT, const char* extra = "") {
    double t = monotonic_now();
    auto it = windows_.find(w);
    WindowInfo info = it != windows_.end() ? it->second : WindowInfo{};
    std::string line;
    char head[160];
    std::snprintf(head, sizeof head, "{\"t\": %.6f, \"event\": \"%s\", \"window\": \"0x%lx\"", t, event, w);
    line += head;
    line += ", \"role\": " + json_string(info.role) + ", \"title\": " + json_string(info.title);
    line += ", \"pid\": " + std::to_string(info.pid);
    line += ", \"icon\": " + json_string(info.icon);
    line += info.override_redirect ? ", \"override_redirect\": true" : ", \"override_redirect\": false";
    if (geometry == Geometry::WITH) line += geometry_fields(w);
    line += extra;
    line += "}";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  std::string geometry_fields(Window w) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy_, w, &attrs)) return "";
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy_, w, root_, 0, 0, &x, &y, &child);
    char buf[256];
    int n = std::snprintf(buf, sizeof buf, ", \"x\": %d, \"y\": %d, \"width\": %d, \"height\": %d, \"viewable\": %s", x,
                          y, attrs.width, attrs.height, attrs.map_state == IsViewable ? "true" : "false");
    std::string out(buf, n);
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(dpy_, w, &hints, &supplied)) {
      if (hints.flags & PMinSize) {
        n = std::snprintf(buf, sizeof buf, ", \"min_width\": %d, \"min_height\": %d", hints.min_width,
                          hints.min_height);
        out.append(buf, n);
      }
      if (hints.flags & PMaxSize) {
        n = std::snprintf(buf, sizeof buf, ", \"max_width\": %d, \"max_height\": %d", hints.max_width,
                          hints.max_height);
        out.append(buf, n);
      }
    }
    return out;
  }

  std::string paint_role_;
  bool paint_watched_ = false;
  Window painting_ = 0;
  Display* dpy_;
  Window root_;
  Atoms atoms_;
  std::map<Window, WindowInfo> windows_;
  std::deque<std::tuple<int, unsigned long, Window, Bool>> recent_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string paint_role;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--paint" && i + 1 < argc) {
      paint_role = argv[++i];
    } else {
      std::fprintf(stderr, "usage: x11_observer [--paint ROLE]\n");
      return 2;
    }
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "x11_observer: cannot open display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_errors);
  XSetIOErrorHandler(exit_on_io_error);
  Observer observer(dpy, paint_role);
  observer.start();
  pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      observer.handle(ev);
    }
    observer.look_for_paint();
    if (poll(&pfd, 1, observer.poll_timeout_ms()) < 0) continue;
    if (pfd.revents & (POLLHUP | POLLERR)) break;
  }
  return 0;
}
