#include "velmo/backend/gtk/engine/navigation_gate.h"

#include <gio/gunixfdlist.h>
#include <sys/socket.h>

#include <string_view>

#include "velmo/backend/gtk/shared/navigation_gate_protocol.h"

namespace velmo::gtk {
namespace {

bool has_scheme(std::string_view uri, std::string_view scheme_colon) {
  return uri.size() >= scheme_colon.size() &&
         g_ascii_strncasecmp(uri.data(), scheme_colon.data(), scheme_colon.size()) == 0;
}

bool is_network_uri(std::string_view uri) {
  return has_scheme(uri, "http:") || has_scheme(uri, "https:");
}

// The error domain of loads the engine declines to carry out itself (FTP,
// also as the target of a redirect), which its API has no name for.
constexpr const char* ENGINE_INTERNAL_ERROR_DOMAIN = "WebKitInternal";

}  // namespace

// The engine asks here about navigations of every frame and does not say
// which frame. So nothing is judged here but what no frame may do, and the
// main frame's loads of what the engine loads locally at their response.
bool NavigationGate::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Handled: nothing opens, nothing navigates.
      webkit_policy_decision_ignore(decision);
      return true;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string_view text = uri ? uri : "";
      // The bridge's endpoint is never a page, in any frame.
      if (has_scheme(text, "ipc:")) {
        webkit_policy_decision_ignore(decision);
        return true;
      }
      // about: pages load with no request and no response to judge, and the
      // main frame's cannot be told from a frame's: where navigations are
      // judged, none loads (a frame keeps the empty document it was created
      // with; srcdoc frames are not navigations of the page's choosing).
      if (handler_ && has_scheme(text, "about:") && text != "about:srcdoc") {
        webkit_policy_decision_ignore(decision);
        return true;
      }
      return false;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      const std::string text = uri ? uri : "";
      // Judged before its request left, unless the web process never offered
      // to ask (then this is the last point where it can be stopped).
      if (is_network_uri(text) && socket_) return false;
      if (handler_ && !handler_(text)) {
        webkit_policy_decision_ignore(decision);
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

bool NavigationGate::user_message(WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, navigation_gate::HELLO_MESSAGE) == 0) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    const int fd = fds != nullptr && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    if (fd >= 0) socket_ = std::make_shared<support::UniqueFd>(fd);
    return true;
  }
  if (g_strcmp0(name, navigation_gate::QUESTION_MESSAGE) == 0) {
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(us)")) || !socket_) return true;
    guint32 seq = 0;
    const char* uri = nullptr;
    g_variant_get(params, "(u&s)", &seq, &uri);
    const auto socket = socket_;
    const bool allowed = judge_main_frame_request(uri);  // may close the window
    unsigned char answer[navigation_gate::ANSWER_SIZE];
    navigation_gate::encode_answer(seq, allowed ? navigation_gate::ALLOW : navigation_gate::REFUSE, answer);
    // An answer that cannot be written at once is dropped (the web process
    // then refuses on its own when it stops waiting), and a web process that
    // has gone must not take us with it (SIGPIPE).
    (void)!send(socket->get(), answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL);
    return true;
  }
  return false;
}

bool NavigationGate::judge_main_frame_request(const std::string& uri) {
  // The engine reports the main frame's start before the question arrives:
  // with no load of the main frame under way, the request is a frame's.
  if (!navigating_ || !handler_) return true;
  return handler_(uri);
}

void NavigationGate::load_changed(WebKitWebView* view, WebKitLoadEvent event, const std::string& uri) {
  if (event == WEBKIT_LOAD_STARTED) navigating_ = true;
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A main frame is never a srcdoc document, but the engine lets a page send
    // it to one, and cannot tell that navigation from a srcdoc frame's before
    // it: where navigations are judged, the window goes back to its page.
    if (handler_ && uri == "about:srcdoc") {
      if (webkit_web_view_can_go_back(view)) {
        webkit_web_view_go_back(view);
      } else if (!committed_uri_.empty()) {
        webkit_web_view_load_uri(view, committed_uri_.c_str());
      }
    }
    committed_uri_ = uri;
    navigating_ = false;
  }
  if (event == WEBKIT_LOAD_FINISHED) navigating_ = false;
}

bool NavigationGate::load_failed(WebKitLoadEvent event, const char* uri, const GError* error) {
  // A navigation we cancelled leaves the page as it was: no error page.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_strcmp0(uri, navigation_gate::REFUSED_URI) == 0) {
    return true;
  }
  // The main frame set out for a URI that makes no network request, and the
  // engine gave up on it before anything of it was shown: a URI it cannot
  // show (mail, telephone, another program's scheme), a scheme it does not
  // load (ftp:) or a local one with nothing there (resource:). Frames'
  // attempts end silently in the web process and never get here, so this is
  // where the main frame's are judged; where navigations are judged the page
  // stays as it is whatever the answer, as it does for a cancelled navigation.
  const bool judged_window = static_cast<bool>(handler_);
  const bool before_commit = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) ||
      (judged_window && before_commit && uri != nullptr && !is_network_uri(uri))) {
    if (judged_window && uri != nullptr) (void)handler_(uri);  // may close the window
    return true;
  }
  // A load the engine declined to carry on (its internal errors): a redirect
  // to a scheme it does not load is reported with the URI of the page that
  // redirected, which was judged when it was asked for. Nothing of it was
  // shown; the page stays.
  return judged_window && before_commit && error->domain == g_quark_from_static_string(ENGINE_INTERNAL_ERROR_DOMAIN);
}

}  // namespace velmo::gtk
