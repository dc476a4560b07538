// Where a window's navigations are judged. The engine reports a navigation in
// several places, and none of them alone tells the main frame from a frame, so
// each road of the main frame is judged where the engine does tell it apart:
// - http and https: in the web process, before the request leaves; it asks
//   here (user_message, shared/navigation_gate_protocol.h);
// - schemes the engine cannot show (mail, telephone, ...): when the main
//   frame's load of them fails (load_failed);
// - what the engine loads locally (data:, blob:, file:): at its response,
//   which names the main frame (decide_policy);
// - what no frame may do (the bridge's endpoint as a page, about: pages, new
//   windows): when the engine asks about any navigation (decide_policy), and
//   a main frame sent to a srcdoc document goes back (load_changed).
// The window's signal handlers (native_window.cpp) hand each of those here.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "velmo/support/unique_fd.h"

namespace velmo::gtk {

class NavigationGate {
 public:
  // NativeWindowEvents::navigation: true lets the navigation go on.
  using Handler = std::function<bool(const std::string& uri)>;

  // Judges with the window's handler, which it refers to (the window's
  // events); where it is empty, navigations are not judged, only what no
  // frame may do is refused. The handler may close the window, and with it
  // the gate: nothing of the gate is touched after it has been called.
  explicit NavigationGate(const Handler& handler) : handler_(handler) {}
  NavigationGate(const NavigationGate&) = delete;
  NavigationGate& operator=(const NavigationGate&) = delete;

  // The web view's decide-policy: true when the decision was taken here.
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  // A message from the web process: true when it was the gate's (the
  // greeting with the socket, or a question, which is answered at once).
  bool user_message(WebKitUserMessage* message);
  // The main frame's load changed: whether a navigation is under way, and the
  // page it committed.
  void load_changed(WebKitWebView* view, WebKitLoadEvent event, const std::string& uri);
  // The main frame's load failed: true when the failure was judged here, and
  // the window keeps its page (no error page).
  bool load_failed(WebKitLoadEvent event, const char* uri, const GError* error);

  // The page that messages of the script-message channel are taken to come
  // from: the channel names no sender, so it is the committed page; while a
  // navigation is under way the sender may be either page, so it is none (and
  // a call gets no grants).
  std::string channel_sender() const { return navigating_ ? std::string() : committed_uri_; }

 private:
  // Whether a top-level request the web process asks about may leave.
  bool judge_main_frame_request(const std::string& uri);

  const Handler& handler_;
  // The page the main frame shows (its URI when it committed), and whether a
  // navigation away from it has begun.
  std::string committed_uri_;
  bool navigating_ = false;
  // Our end of the socket on which the web process awaits our answers about
  // its page's top-level requests; shared, so that a handler that closes the
  // window cannot pull it from under an answer.
  std::shared_ptr<support::UniqueFd> socket_;
};

}  // namespace velmo::gtk
