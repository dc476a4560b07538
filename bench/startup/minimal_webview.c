// The smallest GTK 3 + WebKitGTK 4.1 program that shows one page in one window:
// the baseline the shell's start-up is compared with.
//
//   minimal_webview [--role ROLE] [--title TITLE] [--reveal-after-load] URL
//
// --reveal-after-load keeps the window hidden until the page's first load has
// finished (as the shell does with its main window).
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

enum { WINDOW_WIDTH = 1440, WINDOW_HEIGHT = 900 };

typedef struct {
  GtkWidget* window;
  gboolean reveal_after_load;
} App;

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  App* app = data;
  if (event != WEBKIT_LOAD_FINISHED) {
    return;
  }
  // CLOCK_MONOTONIC, the clock the benchmark runner and the X11 observer use.
  g_print("load-finished %.6f %s\n", g_get_monotonic_time() / 1e6, webkit_web_view_get_uri(view));
  if (app->reveal_after_load) {
    gtk_widget_show(app->window);
  }
}

static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data) {
  g_printerr("minimal_webview: load of %s failed: %s\n", uri, error->message);
  return FALSE;  // let the engine show its error page
}

int main(int argc, char** argv) {
  const char* role = "main";
  const char* title = "Minimal";
  const char* url = NULL;
  App app = {0};
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--role") == 0 && i + 1 < argc) {
      role = argv[++i];
    } else if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else if (strcmp(argv[i], "--reveal-after-load") == 0) {
      app.reveal_after_load = TRUE;
    } else {
      url = argv[i];
    }
  }
  if (url == NULL) {
    g_printerr("usage: minimal_webview [--role ROLE] [--title TITLE] [--reveal-after-load] URL\n");
    return 2;
  }

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.window), title);
  gtk_window_set_role(GTK_WINDOW(app.window), role);
  gtk_window_set_default_size(GTK_WINDOW(app.window), WINDOW_WIDTH, WINDOW_HEIGHT);
  gtk_window_set_position(GTK_WINDOW(app.window), GTK_WIN_POS_CENTER);
  g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &app);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &app);
  gtk_container_add(GTK_CONTAINER(app.window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);

  if (app.reveal_after_load) {
    gtk_widget_realize(app.window);
    gtk_widget_show(view);
  } else {
    gtk_widget_show_all(app.window);
  }
  gtk_main();
  return 0;
}
