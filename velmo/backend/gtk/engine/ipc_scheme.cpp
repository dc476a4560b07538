// The page bridge's scheme: an engine request becomes an IpcHttpRequest for
// the window whose web view sent it, and the answer, given later and from any
// thread, is finished on the loop thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "velmo/backend/gtk/engine/gtk_backend.h"
#include "velmo/backend/gtk/engine/native_window.h"
#include "velmo/os/linux/glib_handles.h"

namespace velmo::gtk {
namespace {

void finish_ipc(WebKitURISchemeRequest* request, IpcHttpResponse response) {
  if (response.delivery == IpcDelivery::Release) {
    // No answer for the page, but the engine lets the request go.
    std::unique_ptr<GError, decltype(&g_error_free)> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, ""),
                                                           &g_error_free);
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  glib::GBytesPtr bytes(g_bytes_new(response.body.data(), response.body.size()));
  glib::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  glib::GObjectPtr<WebKitURISchemeResponse> r(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(r.get(), response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(r.get(), value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(r.get(), headers);  // takes the headers over
  webkit_uri_scheme_request_finish_with_response(request, r.get());
}

}  // namespace

void GtkBackend::on_ipc_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  GtkNativeWindow* w = b->find(webkit_uri_scheme_request_get_web_view(request));
  if (w == nullptr || !w->events().ipc_request) {
    finish_ipc(request, {403, {}, {}});
    return;
  }
  IpcHttpRequest r;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  r.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      std::string lower = name;
      for (char& c : lower) c = g_ascii_tolower(c);
      r.headers[lower] = value;
    }
  }
  auto held = glib::GObjectPtr<WebKitURISchemeRequest>::ref(request);
  auto shared = std::make_shared<glib::GObjectPtr<WebKitURISchemeRequest>>(std::move(held));
  // The body is read only when the head has passed (the key first), and
  // only up to the limit. Even asking the engine for it costs time in
  // proportion to its size (it makes the stream from the whole body), so a
  // request that is refused before its body is needed never asks.
  r.read_body = [shared](std::size_t limit) -> std::optional<std::string> {
    const glib::GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(shared->get()));
    GInputStream* stream = body.get();
    if (stream == nullptr) return std::string();
    std::size_t expected = 0;
    if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream))) {
      GSeekable* seekable = G_SEEKABLE(stream);
      const goffset start = g_seekable_tell(seekable);
      if (g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) {
        const goffset end = g_seekable_tell(seekable);
        if (end - start > static_cast<goffset>(limit)) return std::nullopt;
        expected = static_cast<std::size_t>(end - start);
        g_seekable_seek(seekable, start, G_SEEK_SET, nullptr, nullptr);
      }
    }
    std::string out;
    out.reserve(expected);
    char buffer[65536];
    while (true) {
      gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      if (out.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  };
  w->events().ipc_request(std::move(r), [b, shared](IpcHttpResponse response) {
    // Answers are finished on the loop thread, whichever thread gives them.
    auto finish = [shared, response = std::move(response)]() mutable {
      finish_ipc(shared->get(), std::move(response));
    };
    if (b->is_loop_thread()) {
      finish();
    } else {
      b->post(std::move(finish));
    }
  });
}

}  // namespace velmo::gtk
