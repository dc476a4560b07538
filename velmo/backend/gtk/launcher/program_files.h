// The files of the GTK backend beside the program: the engine's side of the
// backend (a module the program loads, see launcher_backend.h) and the
// extension the engine loads into its web processes.
#pragma once

#include <string>

namespace velmo::gtk {

inline constexpr const char* ENGINE_MODULE_FILE = "libvelmo_gtk_engine.so";
// In the folder WEB_EXTENSIONS_FOLDER beside the program.
inline constexpr const char* WEB_EXTENSIONS_FOLDER = "web-extensions";
inline constexpr const char* WEB_EXTENSION_FILE = "libvelmo_web_extension.so";
// The engine module's one entry: makes its backend (launcher_backend.cpp).
inline constexpr const char* ENGINE_ENTRY = "velmo_gtk_engine_backend";

// The folder of the running program; empty when it cannot be read.
std::string program_folder();

}  // namespace velmo::gtk
