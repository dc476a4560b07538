// The system's side of one instance per user: a lock file held for the life of
// the first instance, and a local socket on which it hears second starts. Only
// processes of the same user reach each other.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmo/support/result.h"
#include "velmo/support/unique_fd.h"

namespace velmo::os {

using Deadline = std::chrono::steady_clock::time_point;

// The user's runtime folder when it is set, absolute, owned by the user and
// closed to everyone else; none otherwise.
std::optional<std::string> private_runtime_dir();
// Whether a socket can be bound at the path (the system limits its length).
bool fits_socket_path(std::string_view path);

// The process's arguments, the program first, as the system passed them.
std::vector<std::string> process_arguments();
// The working folder as text; empty when it cannot be read or is not UTF-8.
std::string working_folder_text();

// An exclusive lock on a file, released when the owner goes or the process
// ends, however it ends: a crashed holder never leaves it behind.
class FileLock {
 public:
  // Without waiting; none when another process holds it.
  static Result<std::optional<FileLock>> try_lock(const std::string& path);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  support::UniqueFd fd_;
};

// One connection on a local socket.
class LocalConnection {
 public:
  enum class ConnectError {
    NotListening,       // no socket there, or nobody accepts on it
    PeerOfAnotherUser,  // the listener runs as another user
    Failed,             // anything else
  };
  static std::variant<LocalConnection, ConnectError> connect(const std::string& path);

  // Exactly n bytes; none when the peer ends sooner or the deadline passes.
  std::optional<std::string> read_exact(std::size_t n, Deadline deadline);
  bool write_all(std::string_view bytes, Deadline deadline);

 private:
  friend class LocalListener;
  explicit LocalConnection(int fd) : fd_(fd) {}
  support::UniqueFd fd_;
};

// A listening local socket, private to the user.
class LocalListener {
 public:
  // Replaces whatever is left at the path (the socket of a holder that
  // crashed): call it only while holding the instance lock.
  static Result<LocalListener> listen(const std::string& path);
  LocalListener(LocalListener&& o) noexcept;
  LocalListener& operator=(LocalListener&&) = delete;
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;
  // Closes the socket and removes its path.
  ~LocalListener();

  // The next connection of a process of this user; connections of other users
  // are closed at once, unanswered. None once stop() was called.
  std::optional<LocalConnection> accept();
  // Any thread: accept() returns none from now on.
  void stop();
  // Connections refused because their peer was another user.
  unsigned refused_peers() const { return refused_.load(); }

 private:
  LocalListener(std::string path, int fd, int wake_read, int wake_write)
      : path_(std::move(path)), fd_(fd), wake_read_(wake_read), wake_write_(wake_write) {}
  std::string path_;
  support::UniqueFd fd_;
  support::UniqueFd wake_read_;
  support::UniqueFd wake_write_;
  std::atomic<unsigned> refused_{0};
};

}  // namespace velmo::os
