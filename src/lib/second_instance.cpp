#include "src/lib/second_instance.h"

#include "src/lib/windows.h"
#include "velmo/plugins/plugins.h"

namespace kalvoren {

void on_second_instance(const velmo::ShellApp& app, const std::vector<std::string>& args, const std::string& cwd) {
  // The framework calls it on the loop thread; a call from elsewhere is
  // carried out there.
  if (!app.on_loop_thread()) {
    (void)app.post_to_event_loop([app, args, cwd] { on_second_instance(app, args, cwd); });
    return;
  }
  if (auto* deep_link = app.plugin<velmo::plugins::DeepLinkPlugin>("deep-link")) {
    deep_link->handle_cli_arguments(app, args);
  }
  if (auto main = app.get_window(MAIN_WINDOW_LABEL)) {
    (void)main->send_window_message(velmo::WindowMessage::Show);
    (void)main->send_window_message(velmo::WindowMessage::Focus);
  }
}

}  // namespace kalvoren
