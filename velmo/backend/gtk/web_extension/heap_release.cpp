#include "velmo/backend/gtk/web_extension/heap_release.h"

#include <malloc.h>

namespace velmo::gtk {
namespace {

// The allocator gives memory back to the system only from the top of its
// arenas: what a closed page (a splash) used stays with the process, as
// resident memory, for as long as the process lives, unless it is released.
constexpr guint RELEASE_DELAY_MS = 1000;

guint pending_release = 0;

gboolean release_heap(gpointer) {
  pending_release = 0;
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void on_page_gone(gpointer, GObject*) {
  // One release for pages that go together; the delay lets the engine finish
  // tearing the page down first.
  if (pending_release == 0) pending_release = g_timeout_add(RELEASE_DELAY_MS, &release_heap, nullptr);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_object_weak_ref(G_OBJECT(page), &on_page_gone, nullptr);
}

}  // namespace

void release_heap_after_pages_go(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(&on_page_created), nullptr);
}

}  // namespace velmo::gtk
