/*
 * Encodes and decodes standard padded base64 through libsodium; decoding accepts a text only if
 * libsodium consumes every character of it.
 */
#include "velmo/support/base64.h"

#include <sodium.h>

namespace velmo::support {

std::string base64_encode(std::string_view bytes) {
  const auto variant = sodium_base64_VARIANT_ORIGINAL;
  // The length libsodium gives includes room for the terminating NUL.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // the encoder writes a terminating NUL
  return out;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  if (text.empty()) return std::vector<unsigned char>{};
  // Padded base64 always comes in groups of four characters.
  if (text.size() % 4 != 0) return std::nullopt;
  // Three bytes per group is the most; padding makes len smaller, for example "QQ==" gives 1.
  std::vector<unsigned char> out(text.size() / 4 * 3);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace velmo::support
