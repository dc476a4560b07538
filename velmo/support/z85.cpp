/*
 * Converts bytes to Z85 text and back. Each 4-byte group is read as a big-endian 32-bit number and
 * written as five base-85 digits from ALPHABET, most significant first. Decoding maps each
 * character back through DECODE_TABLE, which is built from the same alphabet at compile time.
 */
#include "velmo/support/z85.h"

#include <array>
#include <cstdint>

namespace velmo::support {

namespace {

constexpr std::string_view ALPHABET =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(ALPHABET.size() == 85);

constexpr std::uint8_t INVALID = 0xFF;

// Every byte outside the alphabet maps to INVALID, which lies above every digit value (0 to 84).
constexpr std::array<std::uint8_t, 256> DECODE_TABLE = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(INVALID);
  for (std::size_t i = 0; i < ALPHABET.size(); ++i)
    table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
  return table;
}();

}  // namespace

std::optional<std::string> z85_encode(std::string_view bytes) {
  // An empty input passes this check and yields an empty string.
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.resize(bytes.size() / 4 * 5);
  char* dst = out.data();
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) value = (value << 8) | static_cast<unsigned char>(bytes[i + k]);
    // Digits are filled from the right, so the value 85 gives the digits 0,0,0,1,0, that is
    // "00010".
    for (int k = 4; k >= 0; --k) {
      dst[k] = ALPHABET[value % 85];
      value /= 85;
    }
    dst += 5;
  }
  return out;
}

std::optional<std::vector<unsigned char>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 5 * 4);
  unsigned char* dst = out.data();
  for (std::size_t i = 0; i < text.size(); i += 5) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      std::uint8_t digit = DECODE_TABLE[static_cast<unsigned char>(text[i + k])];
      if (digit == INVALID) return std::nullopt;
      value = value * 85 + digit;
    }
    // Five digits reach 85^5 − 1 = 4437053124, which is above UINT32_MAX. The sum is therefore
    // kept in 64 bits and checked before it is split.
    if (value > UINT32_MAX) return std::nullopt;
    for (int k = 3; k >= 0; --k) {
      dst[k] = static_cast<unsigned char>(value & 0xFF);
      value >>= 8;
    }
    dst += 4;
  }
  return out;
}

}  // namespace velmo::support
