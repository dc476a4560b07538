#include "src/lib/focus.h"

#include "src/lib/windows.h"

namespace kalvoren {

velmo::CommandOutcome focus_main_window(velmo::CommandCall& call) {
  if (call.command != FOCUS_MAIN_WINDOW) return velmo::CommandOutcome::Declined;
  const velmo::ShellApp& app = call.app;
  if (auto main = app.get_window(MAIN_WINDOW_LABEL)) {
    (void)main->send_window_message(velmo::WindowMessage::Show);
    (void)main->send_window_message(velmo::WindowMessage::Unminimize);
    (void)main->send_window_message(velmo::WindowMessage::Focus);
  }
  call.reply.resolve(nullptr);
  return velmo::CommandOutcome::Handled;
}

}  // namespace kalvoren
