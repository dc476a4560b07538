// A loopback HTTP/1.1 server for the tests: one thread, one connection at a
// time, each request answered by a handler and the connection closed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace velmo::updater::testing {

// Headers are kept in arrival order with their names as sent.
struct Request {
  std::string line;  // "GET /path HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  // Names compare case-insensitively and the first match wins; a missing header and an empty value
  // both give an empty string.
  std::string header(std::string_view name) const {
    for (auto& [n, v] : headers) {
      if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return v;
      }
    }
    return {};
  }
  std::string target() const {
    // Takes the text between the first and last space. For "GET /path HTTP/1.1", a = 3 and b = 9
    // give substr(4, 5), which is "/path".
    auto a = line.find(' '), b = line.rfind(' ');
    return line.substr(a + 1, b - a - 1);
  }
};

// The answer: the whole response, then, when endless, the filler sent until
// the client goes away.
struct Answer {
  std::string bytes;
  // When non-empty, it is sent repeatedly after bytes until a send fails or the server stops.
  std::string endless_filler;
};

class TestServer {
 public:
  explicit TestServer(std::function<Answer(const Request&)> handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel for a free one, which getsockname then reads back into
    // port_.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // A server that cannot listen fails the test that wanted it.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      const int error = errno;
      if (fd_ >= 0) ::close(fd_);
      throw std::system_error(error, std::generic_category(), "the test server cannot listen on the loopback");
    }
    port_ = ntohs(addr.sin_port);
    // The thread starts last, so port_ and fd_ are set before serve reads them.
    thread_ = std::thread([this] { serve(); });
  }
  ~TestServer() {
    // serve polls with a 50 ms timeout, so it sees stop_ soon. Joining before close keeps the
    // thread from polling a closed descriptor.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  // A copy is taken under the lock because serve appends from its own thread.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // The reason phrase is a fixed "X", and extra_headers must end each line with CRLF. With
  // with_length false the body is framed only by the server closing the connection.
  static Answer reply(int status, const std::string& body, const std::string& extra_headers = "",
                      bool with_length = true) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n" + extra_headers;
    if (with_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return {head + "\r\n" + body, {}};
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string in;
      char buf[4096];
      // Reads until the blank line that ends the headers; any request body is never read.
      while (in.find("\r\n\r\n") == std::string::npos) {
        auto n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      Request r;
      std::size_t start = 0, nl;
      // Parsing stops at the first empty line. The first line is the request line, lines without a
      // colon are skipped, and only leading spaces are trimmed from values.
      while ((nl = in.find("\r\n", start)) != std::string::npos && nl != start) {
        auto line = in.substr(start, nl - start);
        if (r.line.empty()) {
          r.line = line;
        } else if (auto colon = line.find(':'); colon != std::string::npos) {
          auto v = line.substr(colon + 1);
          while (!v.empty() && v.front() == ' ') v.erase(0, 1);
          r.headers.emplace_back(line.substr(0, colon), v);
        }
        start = nl + 2;
      }
      {
        std::lock_guard lock(mutex_);
        // The request is recorded before the handler runs, so it is visible even if the answer
        // never finishes.
        requests_.push_back(r);
      }
      auto answer = handler_(r);
      send_all(c, answer.bytes);
      // An endless answer ends only when the client disconnects, making send fail, or when the
      // destructor sets stop_.
      while (!answer.endless_filler.empty() && !stop_ && send_all(c, answer.endless_filler)) {
      }
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    }
  }
  static bool send_all(int c, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
      // would end the test process.
      auto n = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::function<Answer(const Request&)> handler_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it on one thread while serve reads it on another.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

// The tests' requests go straight to the loopback server: no proxy the
// environment names, and no CGI marker that changes how HTTP_PROXY is read.
inline void clear_proxy_environment() {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                           "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
    ::unsetenv(name);
  }
}

}  // namespace velmo::updater::testing
