// A second start of the program reaches the running instance.
#pragma once

#include <string>
#include <vector>

#include "velmo/core/app.h"

namespace kalvoren {

// The running instance hears of a second start: a link of the application's
// scheme as the one argument becomes the current deep link; "main" comes
// forward in every case.
void on_second_instance(const velmo::ShellApp& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace kalvoren
