#include <cstring>

#include "velmo/web/url_charsets.h"

namespace velmo::web::detail {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode_bytes(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size()) {
      int hi = hex_value(input[i + 1]);
      int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
  return out;
}

// WHATWG Encoding, "UTF-8 decoder": the bounds of the first continuation byte
// depend on the lead byte; an unexpected byte ends the sequence without being
// consumed.
std::size_t utf8_invalid_prefix(std::string_view s, std::size_t i, std::size_t* code_point_length) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    *code_point_length = 1;
    return 0;
  }
  std::size_t needed;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
    needed = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
    needed = 3;
  } else {
    return 1;
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    if (i + k >= s.size()) return k;
    auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lower || c > upper) return k;
    lower = 0x80;
    upper = 0xBF;
  }
  *code_point_length = needed + 1;
  return 0;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    if (utf8_invalid_prefix(s, i, &len) != 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_replace_invalid(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    if (std::size_t bad = utf8_invalid_prefix(s, i, &len)) {
      out.append("\xEF\xBF\xBD");
      i += bad;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace velmo::web::detail
