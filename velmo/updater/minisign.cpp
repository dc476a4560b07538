/*
 * Checks a minisign signature over a byte buffer: both inputs are Base64 of whole minisign files,
 * which are decoded, split into lines, and cut at fixed offsets into a key id plus an Ed25519 key,
 * or a key id plus a signature, a trusted comment and a global signature. verify_minisign needs
 * matching key ids, then a valid signature over the data (over its BLAKE2b hash when prehashed),
 * then a valid global signature over the signature bytes followed by the trusted comment; it fails
 * at the first check that does not pass.
 */
#include "velmo/updater/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "velmo/support/base64.h"

namespace velmo::updater {
namespace {

constexpr std::size_t KEY_ID_SIZE = 8;
// Blob layout: two algorithm bytes, the 8-byte key id, then the key or signature; with libsodium's
// 32-byte keys and 64-byte signatures that is 42 and 74 bytes.
constexpr std::size_t PUBLIC_KEY_BLOB_SIZE = 2 + KEY_ID_SIZE + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t SIGNATURE_BLOB_SIZE = 2 + KEY_ID_SIZE + crypto_sign_BYTES;
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

const Error DIFFERENT_KEY{"The signature was created with a different key than the one provided"};
const Error FAILED{"The signature verification failed"};

// Splits on '\n' and strips one trailing '\r', so "a\r\nb\n" gives ["a", "b"]: a final newline
// adds no empty line, but blank lines in between stay. The views point into text, which must
// outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The Base64 text of a minisign file, decoded to its text.
Result<std::string> file_text(std::string_view base64, std::string_view what) {
  auto bytes = support::base64_decode(base64);
  if (!bytes) return Error{"invalid " + std::string(what) + ": not Base64"};
  return std::string(bytes->begin(), bytes->end());
}

// A line that is not Base64 or decodes to any other length gives nullopt, so callers can read at
// fixed offsets without bounds checks.
std::optional<std::vector<unsigned char>> decode_line(std::string_view line, std::size_t size) {
  auto bytes = support::base64_decode(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

struct PublicKey {
  std::array<unsigned char, KEY_ID_SIZE> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

Result<PublicKey> read_public_key(std::string_view base64) {
  auto text = file_text(base64, "public key");
  if (!text) return text.error();
  auto lines = lines_of(*text);
  if (lines.size() < 2) return Error{"invalid public key: expected two lines"};
  auto blob = decode_line(lines[1], PUBLIC_KEY_BLOB_SIZE);
  if (!blob || (*blob)[0] != 'E' || (*blob)[1] != 'd') return Error{"invalid public key"};
  PublicKey key;
  std::memcpy(key.id.data(), blob->data() + 2, KEY_ID_SIZE);
  std::memcpy(key.key.data(), blob->data() + 2 + KEY_ID_SIZE, key.key.size());
  return key;
}

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, KEY_ID_SIZE> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

Result<Signature> read_signature(std::string_view base64) {
  auto text = file_text(base64, "signature");
  if (!text) return text.error();
  auto lines = lines_of(*text);
  if (lines.size() < 4) return Error{"invalid signature: expected four lines"};
  auto blob = decode_line(lines[1], SIGNATURE_BLOB_SIZE);
  // The second byte is 'd' for a signature over the data itself and 'D' for one over its hash.
  if (!blob || (*blob)[0] != 'E' || ((*blob)[1] != 'd' && (*blob)[1] != 'D')) return Error{"invalid signature"};
  if (!lines[2].starts_with(TRUSTED_PREFIX)) return Error{"invalid signature: no trusted comment"};
  auto global = decode_line(lines[3], crypto_sign_BYTES);
  if (!global) return Error{"invalid signature: bad global signature"};
  Signature sig;
  sig.prehashed = (*blob)[1] == 'D';
  std::memcpy(sig.key_id.data(), blob->data() + 2, KEY_ID_SIZE);
  std::memcpy(sig.signature.data(), blob->data() + 2 + KEY_ID_SIZE, sig.signature.size());
  // Only the text after the prefix is kept; that exact text is what the global signature covers.
  sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  std::memcpy(sig.global_signature.data(), global->data(), sig.global_signature.size());
  return sig;
}

}  // namespace

Result<void> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                             std::string_view public_key_base64) {
  // sodium_init returns 1 when libsodium is already set up, so only a negative value is a failure
  // and repeated calls are fine.
  if (sodium_init() < 0) return Error{"the signature library cannot start"};
  auto key = read_public_key(public_key_base64);
  if (!key) return key.error();
  auto sig = read_signature(signature_base64);
  if (!sig) return sig.error();
  // Compared before any cryptography, so a signature from another key gets its own message instead
  // of the generic failure.
  if (sig->key_id != key->id) return DIFFERENT_KEY;

  int verified;
  if (sig->prehashed) {
    // crypto_generichash_BYTES_MAX is 64, so this is the unkeyed BLAKE2b-512 hash that 'D'
    // signatures sign.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig->signature.data(), hash.data(), hash.size(), key->key.data());
  } else {
    verified = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(), key->key.data());
  }
  if (verified != 0) return FAILED;

  // The global signature covers the raw signature bytes then the trusted comment, so neither can
  // be swapped or edited without failing here.
  std::vector<unsigned char> global(sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(), key->key.data()) != 0) {
    return FAILED;
  }
  return ok();
}

}  // namespace velmo::updater
