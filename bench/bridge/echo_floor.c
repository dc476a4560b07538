// The floor under the page bridge's round trip: the smallest GTK 3 +
// WebKitGTK 4.1 program that answers a page over the engine's two roads
// with nothing in between, no key, no access check, no dispatch.
//
//   echo_floor URL
//
// - scheme: a POST to echo://localhost/<anything> is answered at once with
//   status 200 and the body "{}" (with the headers a cross-origin isolated
//   page needs to read it);
// - message: a message to the handler "echo" (a number) is answered by
//   running window.__echoAnswer(<number>) in the page.
// The page is bench/bridge/echo.html; roundtrip.py runs it beside the shell.
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_echo_scheme(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  static const char BODY[] = "{}";
  GInputStream* stream = g_memory_input_stream_new_from_data(BODY, sizeof BODY - 1, NULL);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof BODY - 1);
  webkit_uri_scheme_response_set_status(response, 200, NULL);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
  soup_message_headers_append(headers, "Cross-Origin-Resource-Policy", "cross-origin");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

static void on_echo_message(WebKitUserContentManager* manager, WebKitJavascriptResult* message, gpointer data) {
  (void)manager;
  WebKitWebView* view = data;
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  char script[64];
  snprintf(script, sizeof script, "window.__echoAnswer(%d)", jsc_value_to_int32(value));
  webkit_web_view_evaluate_javascript(view, script, -1, NULL, NULL, NULL, NULL, NULL);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    g_printerr("usage: echo_floor URL\n");
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "echo", on_echo_scheme, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "echo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "echo");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  webkit_user_content_manager_register_script_message_handler(content, "echo");
  g_signal_connect(content, "script-message-received::echo", G_CALLBACK(on_echo_message), view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
