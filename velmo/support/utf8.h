// UTF-8 as a browser's decoder reads it (WHATWG Encoding, "UTF-8 decoder"):
// well-formedness, the sequence at a position, and repair with U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmo::support {

inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";  // U+FFFD

// The sequence that starts at s[i] (i < s.size()).
struct Utf8Sequence {
  std::size_t length;  // the code point's bytes, or the ill-formed maximal subpart's (at least 1)
  bool valid;
};
Utf8Sequence utf8_sequence_at(std::string_view s, std::size_t i);

// True if `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Every ill-formed maximal subpart becomes U+FFFD; the rest stays as it is.
std::string utf8_replace_invalid(std::string_view s);

}  // namespace velmo::support
