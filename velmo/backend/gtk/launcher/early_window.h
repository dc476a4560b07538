// A window on screen before the web engine is loaded. Loading the engine's
// libraries takes longer than the toolkit's start and a plain window together,
// so a program whose first window is known in advance (a splash) can show
// that window first, load the rest, and hand the window to the backend, which
// adopts it when the window of that label is built: the window the user sees
// at once is the one the program builds later.
//
// This header is free of toolkit types.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "velmo/core/backend.h"
#include "velmo/core/window_spec.h"

namespace velmo::gtk {

class ToplevelPtr;

// The toolkit is started (the display opened) by the first call. Returns false
// when the display cannot be opened.
bool start_toolkit();

// A toplevel with the options the window will be built with and the default
// icon of `backend` (BackendOptions), mapped and drawn once (its background)
// before this returns; null when the toolkit did not start or the window was
// closed before it was drawn. The window is held (a reference and a destroy
// watch) from its creation on: the caller hands it on with the label (to the
// engine's backend), or lets it go, which destroys it.
//
// `meanwhile` (if any) is called once the window has been asked for on screen
// (or made, for a hidden one), before its drawing is waited for: the work that
// goes on while the window manager maps it. Loading the engine belongs there,
// not before: while the system's loader is busy with the engine's libraries,
// showing the window waits until it is done.
std::unique_ptr<ToplevelPtr> show_early_window(const std::string& label, const WindowOptions& options,
                                               const BackendOptions& backend,
                                               const std::function<void()>& meanwhile = {});

}  // namespace velmo::gtk
