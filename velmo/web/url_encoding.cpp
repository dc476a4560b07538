/*
 * Percent-decodes a byte string: each '%' followed by two hex digits becomes one byte, and every
 * other byte, including a '%' without two hex digits after it, is copied unchanged.
 */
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
        // For "%4a", hi is 4 and lo is 10, giving 4 * 16 + 10 = 74, one byte; the index then skips
        // both digits.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
  return out;
}

}  // namespace velmo::web::detail
