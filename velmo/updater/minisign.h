// Verification of minisign signatures (Ed25519; "ED" signs the BLAKE2b-512
// hash of the data) against a minisign public key.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "velmo/support/result.h"

namespace velmo::updater {

// Both texts are the Base64 of the minisign files: the two-line public-key
// file and the four-line signature file.
Result<void> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                             std::string_view public_key_base64);

}  // namespace velmo::updater
