/*
 * Provides the real time and thread services: one shared instance that sleeps for real and starts
 * detached threads. It also provides a helper that starts a thread with a chosen name and stack
 * size and blocks until that thread ends.
 */
#include "velmo/core/services.h"

#include <pthread.h>

#include <cstring>
#include <thread>

namespace velmo {
namespace {

class RealServices final : public SystemServices {
 public:
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

  Result<void> spawn_thread(std::function<void()> body) override {
    try {
      // std::thread throws std::system_error when no thread can be started, and that becomes the
      // returned error.
      std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
      return Error{e.what()};
    }
    return ok();
  }
};

struct ThreadStart {
  std::function<void()> body;
  std::string name;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  if (!start->name.empty()) {
    // The kernel keeps 15 bytes of a thread's name; the full name is ours.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  }
  start->body();
  return nullptr;
}

}  // namespace

std::shared_ptr<SystemServices> system_services() {
  static auto services = std::make_shared<RealServices>();
  return services;
}

Result<void> run_on_thread_and_join(const ThreadOptions& options, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (options.stack_size != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, options.stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return Error{std::strerror(rc)};
    }
  }
  // start lives on this stack frame and the new thread reads it through a pointer, which stays
  // valid only because the join below waits for that thread.
  ThreadStart start{std::move(body), options.name};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return Error{std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")"};
  pthread_join(thread, nullptr);
  return ok();
}

}  // namespace velmo
