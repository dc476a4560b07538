#include "velmo/support/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace velmo {
namespace {

Error system_error(std::string_view what, const std::string& path, int error) {
  return Error{std::string(what) + " " + path + ": " + std::strerror(error)};
}

// Closes the descriptor and removes the file it was made for, unless kept.
class PendingFile {
 public:
  PendingFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PendingFile() {
    close_fd();
    if (!kept_) ::unlink(path_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int close_fd() {
    if (fd_ < 0) return 0;
    const int r = ::close(std::exchange(fd_, -1));
    return r;
  }
  void keep() { kept_ = true; }

 private:
  int fd_;
  std::string path_;
  bool kept_ = false;
};

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Result<void> replace_file_content(const std::string& path, std::string_view content) {
  // A name of its own for every attempt: a new file left by a process killed
  // mid-write is never reused half-written.
  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return system_error("cannot create a file beside", path, errno);
  PendingFile pending(fd, name.data());

  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(pending.fd(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error("cannot write", pending.path(), errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // The content must be on the disk before the name points at it.
  if (::fsync(pending.fd()) != 0) return system_error("cannot flush", pending.path(), errno);
  if (pending.close_fd() != 0) return system_error("cannot close", pending.path(), errno);
  if (::rename(pending.path().c_str(), path.c_str()) != 0) return system_error("cannot replace", path, errno);
  pending.keep();

  // And the rename itself, so that it survives a power loss.
  const std::string folder = folder_of(path);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return ok();
}

}  // namespace velmo
