#include "velmo/plugins/notification_text.h"

#include "velmo/support/xml_escape.h"

namespace velmo::plugins {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";     // U+2026

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

std::string display_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The UTF-8 decoder of the WHATWG Encoding Standard, section 9.1.1, writing
// well-formed sequences through unchanged.
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;  // of the sequence being read
  int needed = 0;
  int seen = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (needed == 0) {
      start = i;
      ++i;
      if (byte >= 0x01 && byte <= 0x7F) {
        out += static_cast<char>(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;  // no surrogates
        needed = 2;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
        needed = 3;
      } else {
        out += REPLACEMENT;  // NUL, or a byte that starts no sequence
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The bytes read so far are one ill-formed subpart; this byte starts
      // afresh.
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += REPLACEMENT;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    ++i;
    if (++seen == needed) {
      out.append(text.substr(start, i - start));
      needed = seen = 0;
    }
  }
  if (needed != 0) out += REPLACEMENT;
  return out;
}

std::string capped_text(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes >= ELLIPSIS.size() ? max_bytes - ELLIPSIS.size() : 0;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  text.resize(cut);
  if (max_bytes >= ELLIPSIS.size()) text += ELLIPSIS;
  return text;
}

std::string markup_escaped(std::string_view text) {
  return support::xml_escaped(text, support::XmlQuotes::Kept);
}

}  // namespace velmo::plugins
