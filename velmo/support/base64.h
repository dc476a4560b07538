// Base64 of RFC 4648 section 4 (standard alphabet, padded with '=').
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::support {

std::string base64_encode(std::string_view bytes);
// Strict: rejects characters outside the alphabet, missing or misplaced
// padding, and line breaks.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace velmo::support
