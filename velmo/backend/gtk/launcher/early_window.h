// A window on screen before the web engine is loaded. Loading the engine's
// libraries takes longer than the toolkit's start and a plain window together,
// so a program whose first window is known in advance (a splash) can show
// that window first, load the rest, and hand the window to the backend, which
// adopts it when the window of that label is built: the window the user sees
// at once is the one the program builds later.
//
// This header is free of toolkit types: the program's first stage includes it.
#pragma once

#include <string>

#include "velmo/core/window_spec.h"

namespace velmo::gtk {

// The toolkit is started (the display opened) by the first call. Returns false
// when the display cannot be opened; the program then goes on without an early
// window, and its backend reports the display.
bool start_toolkit();

// A toplevel with the options the window will be built with, mapped and drawn
// once (its background) before this returns; null when the toolkit did not
// start. The caller hands it on with the label (BackendOptions::early_window),
// or destroys it with destroy_early_window.
void* show_early_window(const std::string& label, const WindowOptions& options);

void destroy_early_window(void* toplevel);

}  // namespace velmo::gtk
