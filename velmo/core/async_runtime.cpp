/*
 * Runs queued tasks on a fixed pool of worker threads in first-in, first-out order. spawn appends
 * a task with a fresh State and returns a JoinHandle over that State; join waits on the State's
 * condition variable. Workers sleep on the shared core's condition variable until a task arrives
 * or the runtime stops. The destructor sets stopping, but workers still drain the queue before
 * they return.
 */
#include "velmo/core/async_runtime.h"

namespace velmo {

void JoinHandle::join() const {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->finished; });
}

bool JoinHandle::is_finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

AsyncRuntime::AsyncRuntime(std::size_t workers) : core_(std::make_shared<Core>()) {
  // Each worker shares the core, so it can outlive the runtime object.
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([core = core_] { worker(core); });
}

AsyncRuntime::~AsyncRuntime() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
  }
  core_->cv.notify_all();
  for (auto& t : workers_) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // the worker holds the core; it ends when it returns here
    } else {
      t.join();
    }
  }
}

JoinHandle AsyncRuntime::spawn(std::function<void()> task) {
  auto state = std::make_shared<JoinHandle::State>();
  {
    std::lock_guard lock(core_->mutex);
    core_->queue.emplace_back(std::move(task), state);
  }
  core_->cv.notify_one();
  return JoinHandle(state);
}

void AsyncRuntime::worker(const std::shared_ptr<Core>& core) {
  while (true) {
    std::pair<std::function<void()>, std::shared_ptr<JoinHandle::State>> item;
    {
      std::unique_lock lock(core->mutex);
      core->cv.wait(lock, [&] { return core->stopping || !core->queue.empty(); });
      // A worker returns only when stopping is set and the queue is empty, so queued tasks still
      // run during shutdown.
      if (core->queue.empty()) return;
      item = std::move(core->queue.front());
      core->queue.pop_front();
    }
    item.first();
    item.first = nullptr;  // what the task held goes before its handle says it ended
    {
      std::lock_guard lock(item.second->mutex);
      item.second->finished = true;
    }
    item.second->cv.notify_all();
  }
}

}  // namespace velmo
