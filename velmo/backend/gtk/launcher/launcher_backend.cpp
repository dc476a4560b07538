// The program links the toolkit, not the web engine: the engine's libraries
// take longer to load than the toolkit's start and a first window together.
// The backend the program makes (create_backend) starts the toolkit when the
// display is asked for (open_display, after the plugins' initialisation, so
// that a second start hands over without one), shows an early window if
// asked and, once it is shown, starts loading the engine's side (the module
// beside the program, with the real GtkBackend) on a thread of its own, and
// hands everything to the loaded backend the first time the engine is needed:
// a window built, the loop run, a monitor or an image asked for.
#include <gtk/gtk.h>

#include <atomic>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "velmo/backend/gtk/launcher/early_window.h"
#include "velmo/backend/gtk/launcher/launcher_backend.h"
#include "velmo/backend/gtk/launcher/module_loader.h"
#include "velmo/backend/gtk/launcher/program_folder.h"
#include "velmo/backend/gtk/launcher/program_hooks.h"
#include "velmo/backend/gtk/shared/engine_hooks.h"
#include "velmo/backend/gtk/shared/program_files.h"
#include "velmo/backend/gtk/shared/toplevel_ptr.h"
#include "velmo/core/loop_thread.h"
#include "velmo/support/startup_trace.h"

namespace velmo::gtk {
namespace {

class LauncherBackend final : public Backend {
 public:
  Result<void> init(const BackendOptions& options) override {
    options_ = options;
    toolkit_thread_ = std::this_thread::get_id();
    const std::string folder = program_folder();
    const std::string extension = folder + "/" + WEB_EXTENSIONS_FOLDER + "/" + WEB_EXTENSION_FILE;
    if (!g_file_test(extension.c_str(), G_FILE_TEST_IS_REGULAR)) {
      return Error{"the web-process extension is missing: " + extension};
    }
    module_path_ = folder + "/" + ENGINE_MODULE_FILE;
    if (!g_file_test(module_path_.c_str(), G_FILE_TEST_IS_REGULAR)) {
      return Error{"the engine module is missing: " + module_path_};
    }
    return ok();
  }

  Result<void> open_display() override {
    require_toolkit("LauncherBackend::open_display");
    if (!start_toolkit()) return Error{"failed to initialize GTK: cannot open the display"};
    return ok();
  }

  void show_early_window(const std::string& label, const WindowOptions& options) override {
    require_toolkit("LauncherBackend::show_early_window");
    if (engine_ready() || early_toplevel_) return;
    early_label_ = label;
    // The engine loads while the window manager maps the window.
    early_toplevel_ = velmo::gtk::show_early_window(label, options, options_, [this] { start_loading(); });
  }

  Result<std::unique_ptr<NativeWindow>> create_window(const NativeWindowOptions& options,
                                                      NativeWindowEvents events) override {
    auto engine = this->engine("LauncherBackend::create_window");
    if (!engine) return engine.error();
    return (*engine)->create_window(options, std::move(events));
  }

  bool post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (Backend* engine = engine_.load()) return engine->post(std::move(task));
    // Kept until the engine's backend is there: it runs the loop they are for.
    pending_.push_back(std::move(task));
    return true;
  }

  bool is_loop_thread() const override {
    const Backend* engine = engine_.load();
    return engine != nullptr && engine->is_loop_thread();
  }

  int run(std::function<void()> on_ready) override {
    auto engine = this->engine("LauncherBackend::run");
    if (!engine) {
      // A failed start: nothing of it stays on screen.
      if (early_toplevel_) {
        early_toplevel_.reset();
        if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
      }
      (options_.diagnostics != nullptr ? *options_.diagnostics : std::cerr) << engine.error().message << std::endl;
      return ENGINE_LOAD_FAILED_EXIT_CODE;
    }
    return (*engine)->run(std::move(on_ready));
  }

  void quit(int code) override {
    auto engine = this->engine("LauncherBackend::quit");
    if (engine) (*engine)->quit(code);
  }

  std::vector<MonitorInfo> monitors() const override {
    auto engine = this->engine("LauncherBackend::monitors");
    return engine ? (*engine)->monitors() : std::vector<MonitorInfo>{};
  }

  std::optional<MonitorInfo> primary_monitor() const override {
    auto engine = this->engine("LauncherBackend::primary_monitor");
    return engine ? (*engine)->primary_monitor() : std::nullopt;
  }

  std::optional<PhysicalPosition> cursor_position() const override {
    auto engine = this->engine("LauncherBackend::cursor_position");
    return engine ? (*engine)->cursor_position() : std::nullopt;
  }

  Result<RgbaImage> decode_image(std::string_view bytes) const override {
    auto engine = this->engine("LauncherBackend::decode_image");
    if (!engine) return engine.error();
    return (*engine)->decode_image(bytes);
  }

 private:
  static constexpr int ENGINE_LOAD_FAILED_EXIT_CODE = 101;

  bool engine_ready() const { return engine_.load() != nullptr; }

  // The load starts once the early window is shown, or when the engine is
  // first needed. Not sooner: while the loader holds the system's loader
  // lock, this thread waits for it in whatever needs it too (a thread
  // started, a module opened by the toolkit, showing a window), and the
  // plugins' initialisation and the toolkit's start do such things.
  void start_loading() const {
    if (!loader_) loader_.emplace(ModuleLoader::start(module_path_));
  }

  void require_toolkit(std::string_view function) const {
    if (std::this_thread::get_id() != toolkit_thread_) loop_thread_violation(function);
  }

  // The loaded backend, initialised; loaded and initialised on first use, on
  // the toolkit's thread (the thread its loop is run on).
  Result<Backend*> engine(std::string_view function) const {
    // Once loaded, the engine's backend checks its own threads (decoding an
    // image, for one, may run on any).
    if (Backend* engine = engine_.load()) return engine;
    require_toolkit(function);
    if (!load_error_.empty()) return Error{load_error_};
    start_loading();
    auto entry = loader_->wait_for_symbol(ENGINE_ENTRY);
    if (!entry) {
      load_error_ = entry.error().message;
      return Error{load_error_};
    }
    support::startup_mark("engine module ready");
    // The early window goes over with our reference to it; nothing when it
    // was closed meanwhile (the window of its label is then built anew).
    glib::GObjectPtr<GtkWidget> early;
    if (early_toplevel_) early = std::exchange(early_toplevel_, nullptr)->release();
    const EngineHooks hooks = program_hooks();
    std::unique_ptr<Backend> loaded(
        reinterpret_cast<EngineEntry>(entry.value())(&hooks, early_label_.c_str(), early.release()));
    if (auto r = loaded->init(options_); !r) {
      load_error_ = r.error().message;
      return Error{load_error_};
    }
    std::lock_guard lock(mutex_);
    owned_ = std::move(loaded);
    engine_.store(owned_.get());
    for (auto& task : std::exchange(pending_, {})) owned_->post(std::move(task));
    return owned_.get();
  }

  BackendOptions options_;
  std::thread::id toolkit_thread_;
  std::string module_path_;
  // Loaded on first use from const methods too (monitors, images).
  mutable std::optional<ModuleLoader> loader_;
  mutable std::string early_label_;
  // Until it is handed to the engine's backend; one never handed over goes
  // with this backend (its owner destroys it).
  mutable std::unique_ptr<ToplevelPtr> early_toplevel_;
  mutable std::string load_error_;
  mutable std::mutex mutex_;
  mutable std::unique_ptr<Backend> owned_;
  mutable std::atomic<Backend*> engine_{nullptr};
  mutable std::deque<std::function<void()>> pending_;
};

}  // namespace

std::unique_ptr<Backend> create_backend() {
  return std::make_unique<LauncherBackend>();
}

}  // namespace velmo::gtk
