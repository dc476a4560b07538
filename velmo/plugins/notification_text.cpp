/*
 * Makes page values into notification text: display_text gives a string's own text or compact
 * JSON, valid_utf8 swaps ill-formed bytes and NULs for U+FFFD, and capped_text, given valid UTF-8,
 * trims to a byte budget.
 */
#include "velmo/plugins/notification_text.h"

#include "velmo/support/utf8.h"
#include "velmo/support/xml_escape.h"

namespace velmo::plugins {
namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // U+2026

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

std::string display_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Compact JSON; the replace handler turns ill-formed UTF-8 inside strings into U+FFFD instead of
  // throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto sequence = support::utf8_sequence_at(text, i);
    // A NUL would end the text early for the notification server.
    if (sequence.valid && text[i] != '\0') {
      out.append(text.substr(i, sequence.length));
    } else {
      out.append(support::REPLACEMENT_CHARACTER);
    }
    i += sequence.length;
  }
  return out;
}

std::string capped_text(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Room is kept for the three-byte ellipsis: max 10 cuts at 7, then backs off onto a lead byte;
  // below 3 the result is empty, with no ellipsis.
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
