#include "velmo/support/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "velmo/support/unique_fd.h"

namespace velmo {
namespace {

Error system_error(std::string_view what, const std::string& path, int error) {
  return Error{std::string(what) + " " + path + ": " + std::strerror(error)};
}

// Closes the descriptor and removes the file it was made for, unless kept.
// The file stays locked until the owner is gone (through a second descriptor
// of the same opening, so that closing the first, whose error counts, does
// not release it): a save that is under way is not taken for an abandoned one.
class PendingFile {
 public:
  PendingFile(int fd, std::string path) : fd_(fd), lock_(::dup(fd)), path_(std::move(path)) {
    if (lock_.get() >= 0) (void)::flock(lock_.get(), LOCK_EX);
  }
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
  support::UniqueFd lock_;
  std::string path_;
  bool kept_ = false;
};

constexpr std::size_t PENDING_SUFFIX_LENGTH = 6;  // mkstemp's "XXXXXX"

bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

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
  std::string pattern = path + std::string(PENDING_FILE_INFIX) + "XXXXXX";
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

bool is_pending_file_name(std::string_view name, std::string_view filename) {
  const std::size_t stem = filename.size() + PENDING_FILE_INFIX.size();
  if (filename.empty() || name.size() != stem + PENDING_SUFFIX_LENGTH) return false;
  if (!name.starts_with(filename) || name.substr(filename.size(), PENDING_FILE_INFIX.size()) != PENDING_FILE_INFIX) {
    return false;
  }
  const std::string_view suffix = name.substr(stem);
  return std::all_of(suffix.begin(), suffix.end(), is_letter_or_digit);
}

void remove_abandoned_pending_files(const std::string& folder, std::string_view filename) {
  const support::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return;
  const int listing_fd = ::dup(dir.get());
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_pending_file_name(entry->d_name, filename)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);

  for (const std::string& name : names) {
    // Never through a link, never a pipe that would block, never another
    // user's file; and not one that a save still holds.
    const support::UniqueFd file(
        ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) continue;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the file just looked at under that name.
    struct stat now {};
    if (::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
        now.st_ino != st.st_ino) {
      continue;
    }
    (void)::unlinkat(dir.get(), name.c_str(), 0);
  }
}

}  // namespace velmo
