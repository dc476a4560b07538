// The URL opener plugin: URLs and files to the desktop's default handlers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velmo/core/app.h"
#include "velmo/core/plugin.h"

namespace velmo::plugins {

class OpenerPlugin final : public Plugin {
 public:
  using SystemOpen = std::function<Result<void>(std::string_view, const std::optional<std::string>&)>;
  // The desktop's default handler unless a test gives another.
  explicit OpenerPlugin(SystemOpen system_open = {});
  std::string_view name() const override { return "opener"; }
  Result<void> open_with_system(std::string_view text, const std::optional<std::string>& program) const;

 private:
  SystemOpen system_open_;
};

}  // namespace velmo::plugins
