// The shared task runtime: a small pool of worker threads for background
// tasks such as the update check.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmo {

class JoinHandle {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
  };
  explicit JoinHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Waits until the task has run.
  void join() const;
  bool is_finished() const;

 private:
  std::shared_ptr<State> state_;
};

class AsyncRuntime {
 public:
  explicit AsyncRuntime(std::size_t workers = 2);
  // Finishes queued tasks, then stops the workers. A task may hold the last
  // handle of what owns the runtime, so this can run on a worker itself: that
  // worker is let go and ends on its own.
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  JoinHandle spawn(std::function<void()> task);

 private:
  struct Core {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::pair<std::function<void()>, std::shared_ptr<JoinHandle::State>>> queue;
    bool stopping = false;
  };
  static void worker(const std::shared_ptr<Core>& core);

  std::shared_ptr<Core> core_;
  std::vector<std::thread> workers_;
};

}  // namespace velmo
