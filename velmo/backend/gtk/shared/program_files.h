// The files of the GTK backend beside the program: the engine's side of the
// backend (a module the launcher loads, launcher/launcher_backend.cpp) and the
// extension the engine loads into its web processes.
#pragma once

namespace velmo::gtk {

inline constexpr const char* ENGINE_MODULE_FILE = "libvelmo_gtk_engine.so";
// In the folder WEB_EXTENSIONS_FOLDER beside the program.
inline constexpr const char* WEB_EXTENSIONS_FOLDER = "web-extensions";
inline constexpr const char* WEB_EXTENSION_FILE = "libvelmo_web_extension.so";
// The engine module's one entry: makes its backend (engine/engine_entry.cpp).
inline constexpr const char* ENGINE_ENTRY = "velmo_gtk_engine_backend";

}  // namespace velmo::gtk
