// The notifications plugin: page notifications as desktop notifications.
#pragma once

#include "velmo/core/app.h"
#include "velmo/core/plugin.h"

namespace velmo::plugins {

class NotificationsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notifications"; }
};

}  // namespace velmo::plugins
