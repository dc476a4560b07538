// Showing a notification on the user's desktop.
#pragma once

#include <chrono>
#include <string>

#include "velmo/support/result.h"

namespace velmo::os {

// Texts are valid UTF-8 without NUL characters: a bus string can hold nothing
// else.
struct DesktopNotification {
  std::string app_name;
  std::string summary;  // plain text
  std::string body;     // plain text
  // The body with '&', '<' and '>' written as entities, for servers that read
  // the body as markup.
  std::string body_markup;
};

// Blocks: call it from a worker, never from the loop thread. Shows the
// notification silently, without actions, for the server's default time.
// Gives up when the whole exchange takes longer than `timeout`.
Result<void> show_desktop_notification(const DesktopNotification& notification, std::chrono::milliseconds timeout);

}  // namespace velmo::os
