// Z85 (ZeroMQ RFC 32/Z85): 4 bytes to 5 printable characters, big-endian.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::support {

// std::nullopt when the input's length is not a multiple of 4 (the RFC
// leaves other lengths to the caller).
std::optional<std::string> z85_encode(std::string_view bytes);
// std::nullopt for a length that is not a multiple of 5, a character outside
// the alphabet, or a group whose value does not fit in 32 bits.
std::optional<std::vector<unsigned char>> z85_decode(std::string_view text);

}  // namespace velmo::support
