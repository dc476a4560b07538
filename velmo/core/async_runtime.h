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
  ~AsyncRuntime();  // finishes queued tasks, then stops the workers
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  JoinHandle spawn(std::function<void()> task);

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<std::function<void()>, std::shared_ptr<JoinHandle::State>>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace velmo
