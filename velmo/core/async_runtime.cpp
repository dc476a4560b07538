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

AsyncRuntime::AsyncRuntime(std::size_t workers) {
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { worker(); });
}

AsyncRuntime::~AsyncRuntime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

JoinHandle AsyncRuntime::spawn(std::function<void()> task) {
  auto state = std::make_shared<JoinHandle::State>();
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(task), state);
  }
  cv_.notify_one();
  return JoinHandle(state);
}

void AsyncRuntime::worker() {
  while (true) {
    std::pair<std::function<void()>, std::shared_ptr<JoinHandle::State>> item;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    item.first();
    {
      std::lock_guard lock(item.second->mutex);
      item.second->finished = true;
    }
    item.second->cv.notify_all();
  }
}

}  // namespace velmo
