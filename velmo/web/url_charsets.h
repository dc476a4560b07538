// Byte classes of the URL Standard: the percent-encode sets, forbidden host
// and domain code points, and the UTF-8 helpers the parser shares with the
// host parser. Internal to velmo_web.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo::web::detail {

// A set of bytes. Every byte >= 0x80 belongs to every percent-encode set, so a
// UTF-8 code point is percent-encoded byte by byte (UTF-8 percent-encode).
// A table of 256 flags: a lookup is a single load, which matters in the loops
// over every byte of a URL.
class ByteSet {
 public:
  constexpr ByteSet() = default;
  constexpr ByteSet with(std::string_view bytes) const {
    ByteSet s = *this;
    for (char c : bytes) s.members_[static_cast<unsigned char>(c)] = true;
    return s;
  }
  constexpr ByteSet with(const ByteSet& other) const {
    ByteSet s = *this;
    for (unsigned c = 0; c < 256; ++c) s.members_[c] = s.members_[c] || other.members_[c];
    return s;
  }
  constexpr ByteSet with_range(unsigned char from, unsigned char to) const {
    ByteSet s = *this;
    for (unsigned c = from; c <= to; ++c) s.members_[c] = true;
    return s;
  }
  constexpr bool contains(unsigned char c) const { return members_[c]; }
  constexpr bool contains(char c) const { return contains(static_cast<unsigned char>(c)); }

 private:
  std::array<bool, 256> members_{};
};

// URL Standard, "percent-encoded bytes".
inline constexpr ByteSet C0_CONTROL_SET = ByteSet{}.with_range(0x00, 0x1F).with_range(0x7F, 0xFF);
inline constexpr ByteSet FRAGMENT_SET = C0_CONTROL_SET.with(" \"<>`");
inline constexpr ByteSet QUERY_SET = C0_CONTROL_SET.with(" \"#<>");
inline constexpr ByteSet SPECIAL_QUERY_SET = QUERY_SET.with("'");
inline constexpr ByteSet PATH_SET = QUERY_SET.with("?^`{}");
inline constexpr ByteSet USERINFO_SET = PATH_SET.with("/:;=@[\\]|");
inline constexpr ByteSet COMPONENT_SET = USERINFO_SET.with("$%&+,");
inline constexpr ByteSet FORM_URLENCODED_SET = COMPONENT_SET.with("!'()~");

// URL Standard, "hosts": forbidden host and domain code points (ASCII only;
// all of them are single bytes).
inline constexpr ByteSet FORBIDDEN_HOST_SET = ByteSet{}.with(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
inline constexpr ByteSet FORBIDDEN_DOMAIN_SET = FORBIDDEN_HOST_SET.with_range(0x00, 0x1F).with("%\x7F");

inline constexpr ByteSet ASCII_ALPHA = ByteSet{}.with_range('a', 'z').with_range('A', 'Z');
inline constexpr ByteSet ASCII_DIGIT = ByteSet{}.with_range('0', '9');
inline constexpr ByteSet ASCII_HEX_DIGIT = ASCII_DIGIT.with_range('a', 'f').with_range('A', 'F');
inline constexpr ByteSet SCHEME_CHAR = ASCII_ALPHA.with_range('0', '9').with("+-.");

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Appends `c`, percent-encoded if it is in `set`.
inline void append_encoded(std::string& out, char c, const ByteSet& set) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  if (set.contains(c)) {
    auto b = static_cast<unsigned char>(c);
    const char escaped[3] = {'%', HEX[b >> 4], HEX[b & 15]};
    out.append(escaped, 3);
  } else {
    out.push_back(c);
  }
}

// Appends `s`, percent-encoding the bytes in `set`; runs of bytes that need
// no encoding are copied at once.
inline void append_encoded(std::string& out, std::string_view s, const ByteSet& set) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && !set.contains(s[j])) ++j;
    out.append(s.data() + i, j - i);
    if (j == s.size()) return;
    append_encoded(out, s[j], set);
    i = j + 1;
  }
}

// Percent-decodes bytes (URL Standard, "percent-decode").
std::string percent_decode_bytes(std::string_view input);

}  // namespace velmo::web::detail
