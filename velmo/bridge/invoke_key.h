// The page bridge's per-process key: pages of this process's web views send
// it with every command; a command without it is not ours.
#pragma once

#include <string>
#include <string_view>

namespace velmo::bridge {

inline constexpr std::size_t INVOKE_KEY_BYTES = 16;

// 16 bytes from the system's random source, Z85-encoded: 20 characters.
std::string generate_invoke_key();

// Compares in time independent of where the texts differ.
bool invoke_key_matches(std::string_view expected, std::string_view received);

}  // namespace velmo::bridge
