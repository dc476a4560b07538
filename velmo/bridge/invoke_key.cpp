#include "velmo/bridge/invoke_key.h"

#include <sodium.h>

#include <array>
#include <cstdlib>

#include "velmo/support/z85.h"

namespace velmo::bridge {

std::string generate_invoke_key() {
  if (sodium_init() < 0) std::abort();  // no random source: nothing safe to run with
  std::array<unsigned char, INVOKE_KEY_BYTES> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  auto key = support::z85_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  sodium_memzero(bytes.data(), bytes.size());
  return *key;  // 16 is a multiple of 4: encoding cannot fail
}

bool invoke_key_matches(std::string_view expected, std::string_view received) {
  if (expected.size() != received.size()) return false;
  return sodium_memcmp(expected.data(), received.data(), expected.size()) == 0;
}

}  // namespace velmo::bridge
