// The window the launcher shows before the engine is loaded: held from its
// first show on, handed on with a reference, shown with its icon, and the
// work that goes on meanwhile started once the window is asked for on screen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <vector>

#include "velmo/backend/gtk/launcher/early_window.h"
#include "velmo/backend/gtk/shared/toplevel_ptr.h"

namespace velmo::gtk {
namespace {

constexpr int ICON_SIDE = 32;

class EarlyWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A critical of the toolkit (a handler disconnected from a freed window,
    // say) ends the test program.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
  }

  void SetUp() override { ASSERT_TRUE(start_toolkit()) << "no display"; }

  static WindowOptions splash_options() {
    WindowOptions options;
    options.title = "Splash";
    options.inner_size = LogicalSize{320, 200};
    options.resizable = false;
    return options;
  }

  BackendOptions with_icon() {
    icon_.assign(static_cast<std::size_t>(ICON_SIDE) * ICON_SIDE * 4, 0x80);
    BackendOptions options;
    options.default_icon_rgba = icon_.data();
    options.default_icon_width = ICON_SIDE;
    options.default_icon_height = ICON_SIDE;
    return options;
  }

  std::vector<unsigned char> icon_;
};

// Counts finalisations of an object: the window's memory stays while anyone
// holds a reference. (Its data goes at finalisation; weak references would be
// told already when it is destroyed.)
struct Finalised {
  int count = 0;
  void watch(GtkWidget* widget) { g_object_set_data_full(G_OBJECT(widget), "test-finalised", this, &notify); }
  static void notify(gpointer self) { ++static_cast<Finalised*>(self)->count; }
};

gboolean destroy_toplevels_titled_splash(gpointer) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Splash") == 0) gtk_widget_destroy(GTK_WIDGET(l->data));
  }
  g_list_free(toplevels);
  return G_SOURCE_REMOVE;
}

TEST_F(EarlyWindowTest, AWindowClosedWhileItsFirstDrawingIsAwaitedIsNotHandedOn) {
  // Runs in the first turn of the loop that awaits the drawing, before the
  // drawing (which comes at a lower priority).
  g_timeout_add(0, &destroy_toplevels_titled_splash, nullptr);
  auto shown = show_early_window("splash", splash_options(), with_icon());
  EXPECT_EQ(shown, nullptr);
}

TEST_F(EarlyWindowTest, AWindowClosedAfterItWasHandedOnStaysValidUntilItsOwnerLetsGo) {
  struct Case {
    const char* name;
    bool destroyed_before_release;
  };
  for (const Case& c : {Case{"closed while the launcher holds it", true}, Case{"closed once handed on", false}}) {
    SCOPED_TRACE(c.name);
    auto shown = show_early_window("splash", splash_options(), with_icon());
    ASSERT_NE(shown, nullptr);
    GtkWidget* widget = shown->get();
    Finalised finalised;
    finalised.watch(widget);
    if (c.destroyed_before_release) {
      gtk_widget_destroy(widget);
      EXPECT_TRUE(shown->destroyed());
      EXPECT_EQ(finalised.count, 0);
      EXPECT_FALSE(shown->release());
      EXPECT_EQ(finalised.count, 1);
      continue;
    }
    // The engine's side takes the window and the reference over.
    ToplevelPtr adopted(shown->release());
    shown.reset();
    ASSERT_EQ(adopted.get(), widget);
    EXPECT_FALSE(adopted.destroyed());
    gtk_widget_destroy(widget);
    EXPECT_TRUE(adopted.destroyed());
    EXPECT_EQ(finalised.count, 0);
    EXPECT_TRUE(GTK_IS_WINDOW(adopted.get()));
    EXPECT_FALSE(adopted.release());
    EXPECT_EQ(finalised.count, 1);
  }
}

TEST_F(EarlyWindowTest, AWindowNeverHandedOnGoesWithItsOwner) {
  auto shown = show_early_window("splash", splash_options(), with_icon());
  ASSERT_NE(shown, nullptr);
  Finalised finalised;
  finalised.watch(shown->get());
  shown.reset();
  EXPECT_EQ(finalised.count, 1);
}

// What a window had as its icon when it was mapped, by the map's emission.
struct MapIcons {
  std::vector<std::pair<int, int>> sizes;  // (0, 0): none
  static gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer self) {
    GObject* object = G_OBJECT(g_value_get_object(&params[0]));
    if (GTK_IS_WINDOW(object)) {
      GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(object));
      static_cast<MapIcons*>(self)->sizes.emplace_back(icon ? gdk_pixbuf_get_width(icon) : 0,
                                                       icon ? gdk_pixbuf_get_height(icon) : 0);
    }
    return TRUE;
  }
};

TEST_F(EarlyWindowTest, TheWindowHasTheDefaultIconFromItsFirstMap) {
  MapIcons icons;
  const guint signal = g_signal_lookup("map", GTK_TYPE_WIDGET);
  const gulong hook = g_signal_add_emission_hook(signal, 0, &MapIcons::on_map, &icons, nullptr);
  auto shown = show_early_window("splash", splash_options(), with_icon());
  g_signal_remove_emission_hook(signal, hook);
  ASSERT_NE(shown, nullptr);
  ASSERT_FALSE(icons.sizes.empty());
  EXPECT_EQ(icons.sizes.front(), std::make_pair(ICON_SIDE, ICON_SIDE));
}

// Draws of toplevels, by the signal's emission (a window's handlers may stop it).
struct ToplevelDraws {
  int count = 0;
  static gboolean on_draw(GSignalInvocationHint*, guint, const GValue* params, gpointer self) {
    if (GTK_IS_WINDOW(g_value_get_object(&params[0]))) ++static_cast<ToplevelDraws*>(self)->count;
    return TRUE;
  }
};

GtkWidget* toplevel_titled_splash() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Splash") == 0) found = GTK_WIDGET(l->data);
  }
  g_list_free(toplevels);
  return found;
}

TEST_F(EarlyWindowTest, TheWorkMeanwhileStartsOnceTheWindowIsAskedForAndBeforeItIsDrawn) {
  struct Case {
    const char* name;
    bool visible;
  };
  for (const Case& c : {Case{"a window shown at once", true}, Case{"a hidden window", false}}) {
    SCOPED_TRACE(c.name);
    WindowOptions options = splash_options();
    options.visible = c.visible;
    ToplevelDraws draws;
    const guint signal = g_signal_lookup("draw", GTK_TYPE_WIDGET);
    const gulong hook = g_signal_add_emission_hook(signal, 0, &ToplevelDraws::on_draw, &draws, nullptr);
    int calls = 0;
    bool visible_then = !c.visible;
    int draws_then = -1;
    auto shown = show_early_window("splash", options, with_icon(), [&] {
      ++calls;
      GtkWidget* window = toplevel_titled_splash();
      visible_then = window != nullptr && gtk_widget_get_visible(window);
      draws_then = draws.count;
    });
    g_signal_remove_emission_hook(signal, hook);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(visible_then, c.visible);
    EXPECT_EQ(draws_then, 0);
    // A shown window is drawn before its owner gets it, whatever went on meanwhile.
    if (c.visible) {
      EXPECT_GT(draws.count, 0);
    }
  }
}

}  // namespace
}  // namespace velmo::gtk
