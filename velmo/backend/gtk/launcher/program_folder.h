// Where the running program is: the GTK backend's other files are beside it
// (shared/program_files.h).
#pragma once

#include <string>

namespace velmo::gtk {

// The folder of the running program; empty when it cannot be read.
std::string program_folder();

}  // namespace velmo::gtk
