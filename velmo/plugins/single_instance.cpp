#include "velmo/plugins/single_instance.h"

#include <future>

#include "velmo/core/app_inner.h"
#include "velmo/plugins/single_instance_message.h"

namespace velmo::plugins {
namespace {

using Clock = std::chrono::steady_clock;

enum class HandOver { Answered, NotListening, NoAnswer };

// Sends the frame and waits for the running instance's answer.
HandOver hand_over(const std::string& socket_path, const std::string& frame) {
  auto connected = os::LocalConnection::connect(socket_path);
  if (auto* error = std::get_if<os::LocalConnection::ConnectError>(&connected)) {
    return *error == os::LocalConnection::ConnectError::NotListening ? HandOver::NotListening : HandOver::NoAnswer;
  }
  auto& conn = std::get<os::LocalConnection>(connected);
  const auto deadline = Clock::now() + ANSWER_WAIT;
  if (!conn.write_all(frame, deadline)) return HandOver::NoAnswer;
  auto answer = conn.read_exact(FRAME_ANSWER_BYTES, deadline);
  return answer ? HandOver::Answered : HandOver::NoAnswer;
}

}  // namespace

// What the receiving thread shares with the plugin.
struct SingleInstancePlugin::Receiver {
  Receiver(os::LocalListener l, std::weak_ptr<AppInner> a, SecondInstanceHandler h)
      : listener(std::move(l)), app(std::move(a)), handler(std::move(h)) {}

  os::LocalListener listener;
  std::weak_ptr<AppInner> app;
  SecondInstanceHandler handler;
  std::atomic<bool> stopping{false};

  // Receiving thread: one connection, one frame, one answer.
  void serve(os::LocalConnection& conn) {
    const auto deadline = Clock::now() + FRAME_READ_WAIT;
    auto head = conn.read_exact(FRAME_HEADER_BYTES, deadline);
    if (!head) return;  // short: dropped
    const auto header = decode_frame_header(*head);
    if (header->length > MAX_MESSAGE_BYTES) {
      // Not read; the answer tells the sender it was heard.
      (void)conn.write_all(encode_answer(0), deadline);
      return;
    }
    auto body = conn.read_exact(header->length, deadline);
    if (!body) return;  // short: dropped
    if (header->id == SECOND_INSTANCE_COPYDATA_ID) deliver(decode_second_instance_message(*body));
    (void)conn.write_all(encode_answer(FRAME_ANSWER), Clock::now() + FRAME_READ_WAIT);
  }

  // Receiving thread: the handler runs on the loop thread; the sender is
  // answered once it has returned (or the loop is gone).
  void deliver(SecondInstanceArgs message) {
    auto inner = app.lock();
    if (!inner) return;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    const bool posted =
        ShellApp(inner).post_to_event_loop([weak = app, handler = handler, message = std::move(message), done] {
          if (auto a = weak.lock()) handler(ShellApp(a), message.args, message.cwd);
          done->set_value();
        });
    inner.reset();
    if (!posted) return;
    // A task the ended loop drops breaks the promise, which also ends the wait.
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (stopping) return;
    }
  }

  void run() {
    while (!stopping) {
      auto conn = listener.accept();
      if (!conn) return;
      serve(*conn);
    }
  }
};

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceHandler on_second_instance)
    : on_second_instance_(std::move(on_second_instance)) {}

SingleInstancePlugin::~SingleInstancePlugin() {
  stop_receiving();
}

Result<void> SingleInstancePlugin::initialize(ShellApp& app, const nlohmann::json&) {
  // Without a runtime folder private to the user there is no safe place to
  // meet: every start runs on its own.
  const auto dir = os::private_runtime_dir();
  if (!dir) return ok();
  const std::string& identifier = app.config().identifier;
  const std::string lock_path = *dir + "/" + identifier + std::string(INSTANCE_MUTEX_SUFFIX);
  const std::string socket_path = *dir + "/" + identifier + std::string(INSTANCE_WINDOW_SUFFIX);
  if (!os::fits_socket_path(socket_path)) return ok();

  // A first instance that holds the lock but is not listening yet is still
  // starting: it is given a moment, so that a double click starts one instance.
  const auto give_up = Clock::now() + FIRST_INSTANCE_START_WAIT;
  std::optional<std::string> frame;
  while (true) {
    auto locked = os::FileLock::try_lock(lock_path);
    if (!locked) return ok();
    if (*locked) {
      become_first(app, std::move(**locked), socket_path);
      return ok();
    }
    if (!frame) {
      frame = encode_frame(SECOND_INSTANCE_COPYDATA_ID,
                           second_instance_message(os::working_folder_text(), app.process_arguments()));
    }
    switch (hand_over(socket_path, *frame)) {
      case HandOver::Answered:
        role_ = Role::HandedOver;
        app.end_startup(0);
        return ok();
      case HandOver::NoAnswer:
        role_ = Role::Unprotected;
        return ok();
      case HandOver::NotListening:
        if (Clock::now() >= give_up) {
          role_ = Role::Unprotected;
          return ok();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        break;
    }
  }
}

void SingleInstancePlugin::become_first(const ShellApp& app, os::FileLock lock, const std::string& socket_path) {
  lock_.emplace(std::move(lock));
  role_ = Role::First;
  // The lock is ours, so whatever socket is at the path was left by a holder
  // that is gone.
  auto listener = os::LocalListener::listen(socket_path);
  if (!listener) return;  // nobody can reach this instance; it runs on
  receiver_ = std::make_shared<Receiver>(std::move(listener.value()), app.inner(), on_second_instance_);
  thread_ = std::thread([receiver = receiver_] { receiver->run(); });
}

void SingleInstancePlugin::on_run_event(ShellApp&, RunEvent event) {
  if (event == RunEvent::Exit) stop_receiving();
}

void SingleInstancePlugin::stop_receiving() {
  if (receiver_) {
    receiver_->stopping = true;
    receiver_->listener.stop();
  }
  if (thread_.joinable()) thread_.join();
  receiver_.reset();  // removes the socket
  lock_.reset();      // then lets the lock go
}

unsigned SingleInstancePlugin::refused_peers() const {
  return receiver_ ? receiver_->listener.refused_peers() : 0;
}

}  // namespace velmo::plugins
