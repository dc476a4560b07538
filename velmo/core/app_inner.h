// The framework's own state behind ShellApp and ShellWindow handles.
#pragma once

#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmo/bridge/access_checker.h"
#include "velmo/core/app.h"

namespace velmo {

struct WindowInner {
  std::string label;
  std::weak_ptr<AppInner> app;
  // Loop thread only.
  std::unique_ptr<NativeWindow> native;
  PageLoadHandler on_page_load;
  NavigationHandler on_navigation;
  std::atomic<bool> alive{true};
  // Counts the documents the web view has committed: an answer by script goes
  // only to the document that asked.
  std::atomic<std::uint64_t> document{0};
  // Loop thread: an unminimize was sent and no focus since.
  bool restore_requested = false;
};

struct AppInner {
  std::unique_ptr<Backend> backend;
  std::shared_ptr<SystemServices> services;
  std::ostream* diagnostics = &std::cerr;
  std::optional<ShellContext> context;
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler command_handler;
  SetupHook setup;
  EventBus bus;

  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowInner>, std::less<>> windows;

  mutable std::mutex runtime_mutex;
  mutable std::unique_ptr<AsyncRuntime> runtime;

  std::atomic<bool> loop_ended{false};
  // The thread that ran the loop: once the loop has ended, the plugins' exit
  // handlers still act on the windows from it.
  std::atomic<std::thread::id> loop_thread{};
  std::optional<std::vector<std::string>> arguments;  // none: the system's
  std::optional<int> startup_exit_code;
  // Loop thread: the windows that the clean-up before exit hid, to show again
  // if the exit does not happen.
  std::vector<std::weak_ptr<WindowInner>> hidden_before_exit;
  // The window to show before the loop runs (Builder::early_window).
  std::optional<std::pair<std::string, WindowOptions>> early_window;

  // The page bridge.
  std::string invoke_key;
  std::shared_ptr<const bridge::SharedAccessChecker> access_checker;
  std::mutex channel_mutex;
  // By window label and a random id: a page can fetch only its own window's.
  std::map<std::pair<std::string, std::uint64_t>, std::string> pending_channel_messages;
  // Calls already run, by window and call id, so that a call sent again over
  // the second road is answered rather than run twice.
  std::shared_ptr<class CallLedger> call_ledger;
};

// Any thread: runs the script in the window's main frame on the loop thread,
// but only while the window still shows the document counted `commit`; once
// another has been committed the script runs nowhere. Answers and event
// deliveries for a page go this way. Scripts that name a callback should also
// carry the page's document id, which the page checks itself: the engine may
// run a script in the next document before the commit is reported here.
bool run_script_in_document(const std::shared_ptr<WindowInner>& window, std::uint64_t commit, std::string script);

}  // namespace velmo
