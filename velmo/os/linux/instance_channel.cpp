/*
 * Linux side of the one-instance channel: a flock on a 0600 file, and a Unix stream socket on
 * which both ends check each other's user id through SO_PEERCRED. accept() polls the non-blocking
 * listening socket together with a pipe, so a byte written by stop() on another thread wakes it.
 * Reads and writes poll before each non-blocking recv or send, so one deadline bounds the whole
 * exchange.
 */
#include "velmo/os/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "velmo/support/utf8.h"
#include "velmo/web/url_charsets.h"

namespace velmo::os {
namespace {

std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Clamps the remainder to 0..60000 ms to fit poll's int timeout; a passed deadline gives 0, so
// poll only checks readiness.
int milliseconds_left(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60'000));
}

// Waits until the fd is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Deadline deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, milliseconds_left(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::optional<sockaddr_un> socket_address(std::string_view path) {
  sockaddr_un addr{};
  // sun_path must also hold the terminating NUL that the zeroed address supplies, so a path as
  // long as sun_path (108 bytes on Linux) is refused and one a byte shorter fits.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return std::nullopt;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

}  // namespace

// Needs an absolute, existing folder owned by the effective user with no group or other permission
// bits: mode 0700 passes, 0750 does not.
std::optional<std::string> private_runtime_dir() {
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  if (v == nullptr || v[0] != '/') return std::nullopt;
  struct stat st {};
  if (::stat(v, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return std::nullopt;
  return std::string(v);
}

bool fits_socket_path(std::string_view path) {
  return socket_address(path).has_value();
}

// Each argument ends in a NUL, so two NULs in a row give an empty argument, which is kept; an
// unreadable file gives an empty list.
std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string working_folder_text() {
  // Doubles from 4096 bytes on ERANGE and gives up when a 2 MiB buffer is still too small, then
  // trims to the NUL that getcwd wrote.
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::strlen(buf.c_str()));
  return velmo::support::is_valid_utf8(buf) ? buf : std::string();
}

// ---- FileLock ----

Result<std::optional<FileLock>> FileLock::try_lock(const std::string& path) {
  // O_CLOEXEC keeps child processes from inheriting the descriptor, which would keep the lock held
  // after this process ends; O_NOFOLLOW refuses a symbolic link at the path.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error{system_error("cannot open the instance lock")};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    // EWOULDBLOCK means another process holds the lock: an empty optional, not an error.
    if (e == EWOULDBLOCK) return std::optional<FileLock>();
    errno = e;
    return Error{system_error("cannot lock the instance lock")};
  }
  return std::optional<FileLock>(FileLock(fd));
}

// ---- LocalConnection ----

std::variant<LocalConnection, LocalConnection::ConnectError> LocalConnection::connect(const std::string& path) {
  auto addr = socket_address(path);
  if (!addr) return ConnectError::Failed;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ConnectError::Failed;
  LocalConnection conn(fd);
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // ECONNREFUSED covers a socket file left with no listener, as after a crash.
    if (errno == ENOENT || errno == ECONNREFUSED) return ConnectError::NotListening;
    return ConnectError::Failed;
  }
  // The listener's credentials, as it had them when it began to listen.
  auto uid = peer_uid(fd);
  // A failed credential query counts as another user too; conn closes the socket on return.
  if (!uid || *uid != ::geteuid()) return ConnectError::PeerOfAnotherUser;
  return conn;
}

std::optional<std::string> LocalConnection::read_exact(std::size_t n, Deadline deadline) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    // A wake that finds no data (EAGAIN) polls again under the same deadline; recv returning 0 is
    // the peer closing before n bytes arrived.
    if (!wait_ready(fd_.get(), POLLIN, deadline)) return std::nullopt;
    ssize_t r = ::recv(fd_.get(), out.data() + got, n - got, MSG_DONTWAIT);
    if (r == 0) return std::nullopt;
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

bool LocalConnection::write_all(std::string_view bytes, Deadline deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (!wait_ready(fd_.get(), POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE.
    ssize_t r = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    sent += static_cast<std::size_t>(r);
  }
  return true;
}

// ---- LocalListener ----

Result<LocalListener> LocalListener::listen(const std::string& path) {
  auto addr = socket_address(path);
  if (!addr) return Error{"the socket path is too long: " + path};
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error{system_error("cannot create the instance socket")};
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(fd);
    return Error{system_error("cannot create a pipe")};
  }
  // Owned from here, so each early return closes the socket and the pipe; path_ is cleared after a
  // failed bind so the destructor leaves the file alone, while a failed listen unlinks what bind
  // created.
  LocalListener listener(path, fd, wake[0], wake[1]);
  ::unlink(path.c_str());
  // Private from the start: the umask covers the moment between bind and chmod.
  const mode_t old_mask = ::umask(077);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
  ::umask(old_mask);
  if (bound != 0) {
    listener.path_.clear();  // not ours to remove
    return Error{system_error("cannot bind the instance socket")};
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(fd, 16) != 0) return Error{system_error("cannot listen on the instance socket")};
  return listener;
}

// Clears the source's path so only the new owner unlinks the socket file.
LocalListener::LocalListener(LocalListener&& o) noexcept
    : path_(std::move(o.path_)),
      fd_(std::move(o.fd_)),
      wake_read_(std::move(o.wake_read_)),
      wake_write_(std::move(o.wake_write_)),
      refused_(o.refused_.load()) {
  o.path_.clear();
}

LocalListener::~LocalListener() {
  if (fd_ && !path_.empty()) ::unlink(path_.c_str());
}

std::optional<LocalConnection> LocalListener::accept() {
  while (true) {
    // No timeout; the wake pipe is never drained, so after one stop() every later call returns
    // none at once.
    pollfd p[2] = {{fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (p[1].revents != 0) return std::nullopt;
    if ((p[0].revents & POLLIN) == 0) continue;
    int c = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      // The non-blocking socket gives EAGAIN or ECONNABORTED when the pending client left between
      // poll and accept4; both go back to waiting.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return std::nullopt;
    }
    LocalConnection conn(c);
    auto uid = peer_uid(c);
    if (!uid || *uid != ::geteuid()) {
      // Counted and dropped while the loop goes on, so a foreign peer never ends accept().
      ++refused_;
      continue;  // closed unanswered as `conn` goes
    }
    return conn;
  }
}

void LocalListener::stop() {
  const char byte = 1;
  (void)!::write(wake_write_.get(), &byte, 1);
}

}  // namespace velmo::os
