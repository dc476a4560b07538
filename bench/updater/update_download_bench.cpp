// Downloads an installer into memory and verifies its minisign signature with
// the updater's own download and verification, then prints one JSON line:
//   {"bytes": n, "download_s": t, "verify_s": t, "peak_rss_kib": k}
// Usage: update_download_bench <url> <signature file> <public key file>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "velmo/support/base64.h"
#include "velmo/updater/updater.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <url> <signature file> <public key file>\n", argv[0]);
    return 2;
  }
  velmo::updater::UpdateInfo info;
  info.download_url = argv[1];
  info.signature = velmo::support::base64_encode(read_file(argv[2]));
  info.pubkey = velmo::support::base64_encode(read_file(argv[3]));
  info.no_proxy = true;

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto bytes = velmo::updater::download(info, {}, {});
  const auto downloaded = Clock::now();
  if (!bytes) {
    std::fprintf(stderr, "download failed: %s\n", bytes.error().message.c_str());
    return 1;
  }
  auto verified = velmo::updater::verify(info, *bytes);
  const auto done = Clock::now();
  if (!verified) {
    std::fprintf(stderr, "verification failed: %s\n", verified.error().message.c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const std::chrono::duration<double> d = downloaded - start, v = done - downloaded;
  std::printf("{\"bytes\": %zu, \"download_s\": %.6f, \"verify_s\": %.6f, \"peak_rss_kib\": %ld}\n", bytes->size(),
              d.count(), v.count(), usage.ru_maxrss);
  return 0;
}
