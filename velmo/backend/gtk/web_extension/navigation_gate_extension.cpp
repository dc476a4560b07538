// Loaded into every web process of the application. Before a request for the
// URI its page is loading leaves (the main frame's load, or a redirect of it),
// it asks the application whether the navigation may go on and waits for the
// answer. See navigation_gate_protocol.h for why it is built this way. It also
// hands a closed page's heap back to the system (heap_release.h).
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "velmo/backend/gtk/shared/navigation_gate_protocol.h"
#include "velmo/backend/gtk/web_extension/heap_release.h"
#include "velmo/os/linux/glib_handles.h"
#include "velmo/support/unique_fd.h"

namespace {

namespace gate = velmo::gtk::navigation_gate;

using velmo::glib::GObjectPtr;
using velmo::support::UniqueFd;

// One per web page: our end of the socket pair and the last question's number.
struct PageGate {
  velmo::support::UniqueFd socket;
  std::uint32_t seq = 0;
};

constexpr const char* PAGE_GATE_KEY = "velmo-navigation-gate";

bool is_network_uri(const char* uri) {
  return g_ascii_strncasecmp(uri, "http:", 5) == 0 || g_ascii_strncasecmp(uri, "https:", 6) == 0;
}

// What came back for a question.
enum class Reply { Allow, Refuse, NoListener };

// Reads answers until the one to `seq` (answers to questions that timed out
// earlier may come first). Silence and anything unexpected refuse; an end
// closed by the other side means nobody took the greeting.
Reply wait_for_answer(int fd, std::uint32_t seq) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gate::ANSWER_TIMEOUT_MS);
  unsigned char answer[gate::ANSWER_SIZE];
  std::size_t have = 0;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return Reply::Refuse;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Reply::Refuse;
    const ssize_t n = read(fd, answer + have, sizeof answer - have);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && have == 0) return Reply::NoListener;
    if (n <= 0) return Reply::Refuse;
    have += static_cast<std::size_t>(n);
    if (have < sizeof answer) continue;
    have = 0;
    if (gate::answer_seq(answer) == seq) return answer[4] == gate::ALLOW ? Reply::Allow : Reply::Refuse;
  }
}

// True when the application's end of the socket is gone (it dropped the
// greeting, or its web view went away).
bool listener_gone(int fd) {
  char byte = 0;
  return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Hands the application one end of a new socket pair; answers come on the
// other, which the page keeps. False when no socket pair could be made.
bool greet(WebKitWebPage* page, PageGate& state) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  velmo::support::UniqueFd ours(pair[0]);
  velmo::support::UniqueFd theirs(pair[1]);
  velmo::glib::GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new());
  if (g_unix_fd_list_append(fds.get(), theirs.get(), nullptr) < 0) return false;  // the list holds a duplicate
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new_with_fd_list(gate::HELLO_MESSAGE, nullptr, fds.get()), nullptr, nullptr, nullptr);
  state.socket = std::move(ours);
  return true;
}

Reply ask(WebKitWebPage* page, PageGate& state, const char* uri) {
  const std::uint32_t seq = ++state.seq;
  webkit_web_page_send_message_to_view(page,
                                       webkit_user_message_new(gate::QUESTION_MESSAGE, g_variant_new("(us)", seq, uri)),
                                       nullptr, nullptr, nullptr);
  return wait_for_answer(state.socket.get(), seq);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer) {
  const char* page_uri = webkit_web_page_get_uri(page);
  const char* uri = webkit_uri_request_get_uri(request);
  if (page_uri == nullptr || uri == nullptr || !is_network_uri(uri)) return FALSE;
  // The page's URI is the one its main frame is loading; a request for it, or
  // a redirect away from it, is (almost always) that load.
  const char* loading = redirected != nullptr ? webkit_uri_response_get_uri(redirected) : uri;
  if (loading == nullptr || std::strcmp(loading, page_uri) != 0) return FALSE;

  auto* state = static_cast<PageGate*>(g_object_get_data(G_OBJECT(page), PAGE_GATE_KEY));
  Reply reply = Reply::Refuse;
  if (state != nullptr) {
    // A page that the engine made to carry on a load in a new process (it
    // does so for a response that asks for a browsing context group of its
    // own, Cross-Origin-Opener-Policy) is not the web view's page until that
    // load commits, and the engine drops what such a page sends to the web
    // view: its greeting was never taken, and its first request is the load
    // it carries on, which the process that started it asked about before
    // its request left. That one goes on (a redirect is never such a load:
    // it is refused); from then on the page greets afresh whenever nobody
    // holds its socket, and asks.
    const bool first = state->seq == 0;
    if (state->socket && listener_gone(state->socket.get()) && !first) greet(page, *state);
    reply = state->socket ? ask(page, *state, uri) : Reply::Refuse;
    if (reply == Reply::NoListener && first && redirected == nullptr) reply = Reply::Allow;
  }
  if (reply != Reply::Allow) webkit_uri_request_set_uri(request, gate::REFUSED_URI);
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  auto* state = new PageGate();
  g_object_set_data_full(G_OBJECT(page), PAGE_GATE_KEY, state, [](gpointer p) { delete static_cast<PageGate*>(p); });
  // Without the socket the page is never greeted, and the application judges
  // its top-level loads at their response instead.
  if (!greet(page, *state)) return;
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  velmo::gtk::release_heap_after_pages_go(extension);
}
