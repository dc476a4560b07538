// The single-instance plugin: a second start hands its arguments to the running one.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmo/core/app.h"
#include "velmo/core/plugin.h"
#include "velmo/os/instance_channel.h"

namespace velmo::plugins {

// The running instance hears of a second start: its arguments and working folder.
using SecondInstanceHandler =
    std::function<void(const ShellApp&, const std::vector<std::string>& args, const std::string& cwd)>;

// Suffixes of the identifier that name the lock and the receiver's socket.
inline constexpr std::string_view INSTANCE_MUTEX_SUFFIX = "-sim";
inline constexpr std::string_view INSTANCE_WINDOW_SUFFIX = "-siw";

// How long a second start waits for a first instance that holds the lock but
// does not listen yet (it is still starting), and for the answer to its frame.
inline constexpr std::chrono::milliseconds FIRST_INSTANCE_START_WAIT{2000};
inline constexpr std::chrono::milliseconds ANSWER_WAIT{10000};
// How long the receiver gives a peer to send its whole frame.
inline constexpr std::chrono::milliseconds FRAME_READ_WAIT{2000};

class SingleInstancePlugin final : public Plugin {
 public:
  enum class Role {
    Alone,        // no private runtime folder: nothing to meet in
    First,        // holds the lock and receives second starts
    Unprotected,  // the lock is held but nobody answered: runs on its own
    HandedOver,   // gave its arguments to the running instance
  };

  explicit SingleInstancePlugin(SecondInstanceHandler on_second_instance);
  ~SingleInstancePlugin() override;
  std::string_view name() const override { return "single-instance"; }
  // Either becomes the first instance, or hands the process's arguments to
  // the running one and ends start-up with exit code 0.
  Result<void> initialize(ShellApp& app, const nlohmann::json& config) override;
  void on_run_event(ShellApp& app, RunEvent event) override;

  Role role() const { return role_; }
  // Connections refused because their peer was another user.
  unsigned refused_peers() const;

 private:
  void become_first(const ShellApp& app, os::FileLock lock, const std::string& socket_path);
  void stop_receiving();

  SecondInstanceHandler on_second_instance_;
  Role role_ = Role::Alone;
  std::optional<os::FileLock> lock_;
  struct Receiver;
  std::shared_ptr<Receiver> receiver_;
  std::thread thread_;
};

}  // namespace velmo::plugins
