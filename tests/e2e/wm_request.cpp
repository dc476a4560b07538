// Asks the window manager to do to a window what a user would: close it (the
// close button: WM_DELETE_WINDOW reaches the client), maximise or restore it,
// or move and resize it, through the EWMH client messages to the root.
//
//   wm_request close WINDOW
//   wm_request maximize WINDOW | unmaximize WINDOW
//   wm_request moveresize WINDOW X Y WIDTH HEIGHT   (outer corner, inner size)
//
// WINDOW is the client window's id (decimal or 0x hex).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr long SOURCE_PAGER = 2;  // requests of a pager are honoured as the user's
constexpr long NET_WM_STATE_REMOVE = 0;
constexpr long NET_WM_STATE_ADD = 1;

void send(Display* display, Window window, const char* type, const long (&data)[5]) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.format = 32;
  for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: wm_request close|maximize|unmaximize|moveresize WINDOW [X Y WIDTH HEIGHT]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const std::string what = argv[1];
  const Window window = std::strtoul(argv[2], nullptr, 0);
  if (what == "close") {
    send(display, window, "_NET_CLOSE_WINDOW", {CurrentTime, SOURCE_PAGER, 0, 0, 0});
  } else if (what == "maximize" || what == "unmaximize") {
    const long action = what == "maximize" ? NET_WM_STATE_ADD : NET_WM_STATE_REMOVE;
    const long vert = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    const long horz = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    send(display, window, "_NET_WM_STATE", {action, vert, horz, SOURCE_PAGER, 0});
  } else if (what == "moveresize" && argc == 7) {
    // North-west gravity: x and y place the frame's top-left corner.
    const long flags = NorthWestGravity | (0xF << 8) | (SOURCE_PAGER << 12);
    send(display, window, "_NET_MOVERESIZE_WINDOW",
         {flags, std::atol(argv[3]), std::atol(argv[4]), std::atol(argv[5]), std::atol(argv[6])});
  } else {
    std::fprintf(stderr, "unknown request %s\n", what.c_str());
    XCloseDisplay(display);
    return 2;
  }
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
