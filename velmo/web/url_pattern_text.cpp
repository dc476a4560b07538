// UTF-8 helpers and the identifier test of the URL Pattern tokenizer.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "velmo/web/url_pattern_internal.h"

namespace velmo::web::url_pattern_detail {

namespace {

// Length of the well-formed UTF-8 sequence at pos (RFC 3629, section 4), or 0.
std::size_t well_formed_length(std::string_view s, std::size_t pos) {
  // Unchecked access: callers must pass pos < s.size(); both callers in this file do.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  const std::size_t left = s.size() - pos;
  // Bounds-checked test of the byte at pos + i against a range; lo and hi narrow the second byte
  // where the plain 0x80..0xBF range would admit overlong forms, surrogates or values above
  // U+10FFFF.
  const auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return pos + i < s.size() && byte(pos + i) >= lo && byte(pos + i) <= hi;
  };
  if (b0 < 0x80) return 1;
  // 0xC0 and 0xC1 are not accepted as leads since they give only overlong two-byte forms; a stray
  // continuation byte or any byte from 0xF5 up reaches the final return 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;  // no surrogates
  if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeFree>;

// Anchored at both ends, so a match means the whole one-code-point string is in the class. A
// compile failure yields null, which matches_one treats as no match.
CodePtr compile_property_class(const char* pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  return CodePtr(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                               PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED | PCRE2_ENDANCHORED, &error, &offset, nullptr));
}

// Encodes the code point and matches it alone, allocating fresh match data on each call.
bool matches_one(const pcre2_code* code, char32_t code_point) {
  if (code == nullptr) return false;
  std::string text;
  append_utf8(text, code_point);
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!data) return false;
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(), nullptr) >= 0;
}

}  // namespace

// Each byte that does not start a well-formed sequence becomes one U+FFFD and only that byte is
// skipped: a truncated 0xE2 0x82 at the end gives two U+FFFD, since 0x82 on its own is ill-formed
// too.
std::string to_usv_string(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  std::size_t pos = 0;
  while (pos < input.size()) {
    const std::size_t n = well_formed_length(input, pos);
    if (n == 0) {
      append_utf8(out, REPLACEMENT_CHARACTER);
      ++pos;
      continue;
    }
    out.append(input.substr(pos, n));
    pos += n;
  }
  return out;
}

// Returns the position just after the code point. Example: 0xC3 0xA9 gives (0x03 << 6) | 0x29 =
// 0xE9 and returns pos + 2. At the end of the string it reports code point 0 and returns pos + 1.
std::size_t decode_code_point(std::string_view s, std::size_t pos, char32_t& code_point) {
  const auto byte = [&](std::size_t i) -> char32_t {
    return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0;
  };
  const char32_t b0 = byte(0);
  if (b0 < 0x80) {
    code_point = b0;
    return pos + 1;
  }
  std::size_t n = well_formed_length(s, pos);
  switch (n) {
    case 2:
      code_point = ((b0 & 0x1F) << 6) | (byte(1) & 0x3F);
      break;
    case 3:
      code_point = ((b0 & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
      break;
    case 4:
      code_point = ((b0 & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
      break;
    default:  // ill-formed: callers pass scalar value strings, but stay total
      code_point = REPLACEMENT_CHARACTER;
      n = 1;
      break;
  }
  return pos + n;
}

// Surrogates and values above U+10FFFF are written as U+FFFD; the recursion ends because that
// value is in range.
void append_utf8(std::string& out, char32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = REPLACEMENT_CHARACTER;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    append_utf8(out, REPLACEMENT_CHARACTER);
  }
}

// ASCII is decided directly, with digits allowed only after the first code point; other code
// points go to patterns compiled once, on first use.
bool is_valid_name_code_point(char32_t cp, NamePosition position) {
  const bool ascii_letter = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  if (cp < 0x80) {
    if (ascii_letter || cp == '$' || cp == '_') return true;
    return position == NamePosition::Rest && cp >= '0' && cp <= '9';
  }
  // ECMA-262 IdentifierStartChar / IdentifierPartChar: the Unicode ID_Start /
  // ID_Continue properties, plus ZWNJ and ZWJ after the first code point.
  static const CodePtr ID_START = compile_property_class("\\p{ID_Start}");
  static const CodePtr ID_CONTINUE = compile_property_class("[\\p{ID_Continue}\\x{200C}\\x{200D}]");
  return matches_one(position == NamePosition::First ? ID_START.get() : ID_CONTINUE.get(), cp);
}

}  // namespace velmo::web::url_pattern_detail
