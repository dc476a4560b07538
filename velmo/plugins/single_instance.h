// The single-instance plugin: a second start hands its arguments to the running one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "velmo/core/app.h"
#include "velmo/core/plugin.h"

namespace velmo::plugins {

// The running instance hears of a second start: its arguments and working folder.
using SecondInstanceHandler =
    std::function<void(const ShellApp&, const std::vector<std::string>& args, const std::string& cwd)>;

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceHandler on_second_instance)
      : on_second_instance_(std::move(on_second_instance)) {}
  std::string_view name() const override { return "single-instance"; }

 private:
  SecondInstanceHandler on_second_instance_;
};

}  // namespace velmo::plugins
