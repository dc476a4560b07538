// The smallest GTK 3 + WebKitGTK 4.1 program that shows one page in one window:
// the baseline the shell's start-up is compared with.
//
//   minimal_webview [--role ROLE] [--title TITLE] [--reveal-after-load] [--splash SPLASH_URL] URL
//
// --reveal-after-load keeps the window hidden until the page's first load has
// finished (as the shell does with its main window).
// --splash shows SPLASH_URL at once in a window of role "splash" whose web
// view the main one is related to (the same web process), and, as the shell
// does, reveals the main window 150 ms after its load finished and closes the
// splash 200 ms after that: the floor for a program that shows a splash.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

enum { WINDOW_WIDTH = 1440, WINDOW_HEIGHT = 900 };

enum { REVEAL_DELAY_MS = 150, SPLASH_CLOSE_DELAY_MS = 200 };

typedef struct {
  GtkWidget* window;
  GtkWidget* splash;
  gboolean reveal_after_load;
} App;

// The shell's start-up marks (VELMO_STARTUP_TRACE), for the same moments here.
static void mark(const char* stage) {
  static int fd = -2;
  if (fd == -2) {
    const char* path = getenv("VELMO_STARTUP_TRACE");
    fd = path && *path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  }
  if (fd < 0) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[160];
  int n = snprintf(line, sizeof line, "%lld.%06ld %d %s\n", (long long)now.tv_sec, now.tv_nsec / 1000, (int)getpid(),
                   stage);
  if (n > 0 && (size_t)n < sizeof line) (void)!write(fd, line, (size_t)n);
}

static gboolean close_splash(gpointer data) {
  App* app = data;
  gtk_widget_destroy(app->splash);
  app->splash = NULL;
  mark("splash closed");
  return G_SOURCE_REMOVE;
}

static gboolean reveal_main(gpointer data) {
  App* app = data;
  gtk_widget_show(app->window);
  g_timeout_add(SPLASH_CLOSE_DELAY_MS, close_splash, app);
  return G_SOURCE_REMOVE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  App* app = data;
  static const char* const stages[] = {"load started main", "load redirected main", "load committed main",
                                       "load finished main"};
  if (event <= WEBKIT_LOAD_FINISHED) mark(stages[event]);
  if (event != WEBKIT_LOAD_FINISHED) {
    return;
  }
  // CLOCK_MONOTONIC, the clock the benchmark runner and the X11 observer use.
  g_print("load-finished %.6f %s\n", g_get_monotonic_time() / 1e6, webkit_web_view_get_uri(view));
  if (app->splash) {
    g_timeout_add(REVEAL_DELAY_MS, reveal_main, app);
  } else if (app->reveal_after_load) {
    gtk_widget_show(app->window);
  }
}

static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data) {
  (void)view;
  (void)event;
  (void)data;
  g_printerr("minimal_webview: load of %s failed: %s\n", uri, error->message);
  return FALSE;  // let the engine show its error page
}

int main(int argc, char** argv) {
  const char* role = "main";
  const char* title = "Minimal";
  const char* url = NULL;
  const char* splash_url = NULL;
  App app = {0};
  mark("main");
  mark("toolkit init");
  gtk_init(&argc, &argv);
  mark("toolkit ready");
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--role") == 0 && i + 1 < argc) {
      role = argv[++i];
    } else if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else if (strcmp(argv[i], "--reveal-after-load") == 0) {
      app.reveal_after_load = TRUE;
    } else if (strcmp(argv[i], "--splash") == 0 && i + 1 < argc) {
      splash_url = argv[++i];
      app.reveal_after_load = TRUE;
    } else {
      url = argv[i];
    }
  }
  if (url == NULL) {
    g_printerr("usage: minimal_webview [--role ROLE] [--title TITLE] [--reveal-after-load] [--splash SPLASH_URL] URL\n");
    return 2;
  }

  WebKitWebView* splash_view = NULL;
  if (splash_url) {
    app.splash = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(app.splash), title);
    gtk_window_set_role(GTK_WINDOW(app.splash), "splash");
    gtk_window_set_default_size(GTK_WINDOW(app.splash), WINDOW_WIDTH, WINDOW_HEIGHT);
    gtk_window_set_resizable(GTK_WINDOW(app.splash), FALSE);
    gtk_window_set_position(GTK_WINDOW(app.splash), GTK_WIN_POS_CENTER);
    mark("window create splash");
    splash_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(app.splash), GTK_WIDGET(splash_view));
    webkit_web_view_load_uri(splash_view, splash_url);
    gtk_widget_show_all(app.splash);
    mark("window built splash");
  }

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.window), title);
  gtk_window_set_role(GTK_WINDOW(app.window), role);
  gtk_window_set_default_size(GTK_WINDOW(app.window), WINDOW_WIDTH, WINDOW_HEIGHT);
  gtk_window_set_position(GTK_WINDOW(app.window), GTK_WIN_POS_CENTER);
  g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  mark("window create main");
  // Related to the splash's view: one web process carries both pages.
  GtkWidget* view = splash_view ? webkit_web_view_new_with_related_view(splash_view) : webkit_web_view_new();
  mark("webview created main");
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
  mark("window built main");
  gtk_main();
  return 0;
}
