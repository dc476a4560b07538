// Part of the web-process extension: the process's free heap handed back to
// the system after a page of it goes.
#pragma once

#include <webkit2/webkit-web-extension.h>

namespace velmo::gtk {

// Watches the extension's pages; a moment after one goes (its teardown goes
// on after the page object is gone), the process's free heap is released.
void release_heap_after_pages_go(WebKitWebExtension* extension);

}  // namespace velmo::gtk
