/*
 * Tests verify_minisign, which takes the data bytes, a Base64-wrapped minisign signature file and
 * a Base64-wrapped public key file. Signer builds keys and signatures with libsodium in minisign's
 * layout so the tests can forge precise variants: another key, a reused key id, an edited trusted
 * comment. with_line swaps one decoded line to make malformed inputs. The MinisignTool fixture
 * repeats the checks with files written by the minisign command itself, when it is installed.
 */
#include "velmo/updater/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "velmo/support/base64.h"

namespace velmo::updater {
namespace {

using support::base64_encode;

// The explicit length keeps embedded zero bytes, which key and signature bytes often contain.
std::string as_text(const unsigned char* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A minisign key pair and signer built on libsodium, in minisign's formats.
struct Signer {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  // Eight random bytes naming the key; a signature carries them so a verifier can tell a wrong key
  // apart from a bad signature.
  std::array<unsigned char, 8> id{};

  Signer() {
    // sodium_init returns 1 when already initialised and -1 on failure, hence the >= 0 test.
    EXPECT_EQ(sodium_init() >= 0, true);
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(id.data(), id.size());
  }
  std::string public_key() const {
    // Blob is the "Ed" tag, the 8-byte id and the 32-byte key, Base64'd under a comment line; the
    // whole file is then Base64'd again, as verify_minisign expects.
    std::string blob = "Ed" + as_text(id.data(), id.size()) + as_text(pk.data(), pk.size());
    return base64_encode("untrusted comment: minisign public key\n" + base64_encode(blob) + "\n");
  }
  // Prehash mode signs the 64-byte BLAKE2b hash of the data and tags the blob "ED", while the
  // legacy mode signs the raw data under "Ed". The written lines are, from index 0: the untrusted
  // comment, the signature blob, the trusted comment, and the global signature.
  std::string sign(std::string_view data, bool prehash, const std::string& trusted = "timestamp:1 file:x") const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    if (prehash) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> h{};
      crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      crypto_sign_detached(sig.data(), nullptr, h.data(), h.size(), sk.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           sk.data());
    }
    // The global signature covers the data signature followed by the trusted comment text, so
    // editing the comment line invalidates it.
    std::string global_input = as_text(sig.data(), sig.size()) + trusted;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk.data());
    std::string blob =
        std::string(prehash ? "ED" : "Ed") + as_text(id.data(), id.size()) + as_text(sig.data(), sig.size());
    return base64_encode("untrusted comment: signature\n" + base64_encode(blob) + "\ntrusted comment: " + trusted +
                         "\n" + base64_encode(as_text(global.data(), global.size())) + "\n");
  }
};

std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Replaces one line of a Base64-wrapped minisign file.
std::string with_line(const std::string& file_base64, int line, const std::string& text) {
  // Lines are numbered from 0. Text after the last newline is dropped, and line must lie within
  // the file, since the index is not checked.
  auto decoded = *support::base64_decode(file_base64);
  std::string s(decoded.begin(), decoded.end());
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(s.substr(start, nl - start));
  }
  lines[static_cast<std::size_t>(line)] = text;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return base64_encode(out);
}

TEST(Minisign, VerifiesBothForms) {
  // other has a different random id, so verifying against its key reports the key mismatch rather
  // than a signature failure.
  Signer signer, other;
  const std::string data = "MZ installer bytes \x01\x02\x03";
  for (bool prehash : {true, false}) {
    const auto sig = signer.sign(data, prehash);
    EXPECT_TRUE(verify_minisign(span_of(data), sig, signer.public_key())) << prehash;

    std::string flipped = data;
    // One flipped bit in byte 3 must fail both the prehashed and the legacy form.
    flipped[3] ^= 0x10;
    auto r = verify_minisign(span_of(flipped), sig, signer.public_key());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The signature verification failed");

    r = verify_minisign(span_of(data), sig, other.public_key());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The signature was created with a different key than the one provided");

    // The same key id on another key: the signature itself fails.
    Signer impostor;
    impostor.id = signer.id;
    r = verify_minisign(span_of(data), impostor.sign(data, prehash), signer.public_key());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The signature verification failed");

    // Only the trusted comment changes, so the data signature still holds and the failure comes
    // from the global signature.
    r = verify_minisign(span_of(data), with_line(sig, 2, "trusted comment: timestamp:2 file:x"), signer.public_key());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The signature verification failed");
  }
}

TEST(Minisign, MalformedTextsAreRefused) {
  Signer signer;
  const std::string data = "d";
  const auto sig = signer.sign(data, true);
  const auto key = signer.public_key();
  const std::string bad_sigs[] = {"",
                                  "!!!",
                                  base64_encode("one line\n"),
                                  with_line(sig, 1, "AAAA"),
                                  with_line(sig, 2, "comment: x"),
                                  with_line(sig, 3, base64_encode("short")),
                                  with_line(sig, 1, base64_encode(std::string(74, 'X')))};
  for (const auto& s : bad_sigs) EXPECT_FALSE(verify_minisign(span_of(data), s, key)) << s;
  // The bad keys are an empty text, a comment line alone, and a key blob far shorter than tag, id
  // and key.
  const std::string bad_keys[] = {"", base64_encode("untrusted comment\n"), with_line(key, 1, base64_encode("Ed123"))};
  for (const auto& k : bad_keys) EXPECT_FALSE(verify_minisign(span_of(data), sig, k)) << k;
}

// Signatures made by the minisign tool itself.
class MinisignTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns before dir_ is set, which is what lets TearDown tell skipped tests apart.
    if (::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
    char path[] = "/tmp/minisign_test_XXXXXX";
    // mkdtemp fills the XXXXXX in the buffer to create a fresh directory.
    dir_ = mkdtemp(path);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void write(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  std::string run(const std::string& command) {
    // stdin comes from /dev/null so the tool cannot block on a prompt, and output is discarded;
    // only the exit status is checked.
    const std::string full = "cd " + dir_.string() + " && " + command + " >/dev/null 2>&1 </dev/null";
    EXPECT_EQ(::system(full.c_str()), 0) << command;
    return {};
  }
  std::filesystem::path dir_;
};

TEST_F(MinisignTool, SignaturesOfTheToolVerify) {
  run("minisign -G -W -p a.pub -s a.key");
  run("minisign -G -W -p b.pub -s b.key");
  std::string data(100000, '\0');
  // A fixed 100000-byte pattern of values 0 to 250 with zero bytes included; for i = 1 the byte is
  // 7919 % 251 = 138.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7919 % 251);
  write(dir_ / "installer.exe", data);
  run("minisign -S -s a.key -m installer.exe -x prehashed.sig -t 'file:installer.exe'");
  // -l asks for the legacy, non-prehashed form; the next check confirms the two files differ.
  run("minisign -S -l -s a.key -m installer.exe -x legacy.sig -t 'file:installer.exe'");
  run("minisign -S -s b.key -m installer.exe -x other.sig");

  const auto pub = base64_encode(read(dir_ / "a.pub"));
  const auto prehashed = base64_encode(read(dir_ / "prehashed.sig"));
  const auto legacy = base64_encode(read(dir_ / "legacy.sig"));
  EXPECT_NE(read(dir_ / "prehashed.sig"), read(dir_ / "legacy.sig"));
  EXPECT_TRUE(verify_minisign(span_of(data), prehashed, pub));
  EXPECT_TRUE(verify_minisign(span_of(data), legacy, pub));

  for (const auto& sig : {prehashed, legacy}) {
    std::string flipped = data;
    flipped[54321] ^= 0x01;
    EXPECT_FALSE(verify_minisign(span_of(flipped), sig, pub));
    EXPECT_FALSE(verify_minisign(span_of(data), with_line(sig, 2, "trusted comment: file:other.exe"), pub));
  }
  // b.key has its own random id, so a.pub reports a key mismatch rather than a failed signature.
  auto other = verify_minisign(span_of(data), base64_encode(read(dir_ / "other.sig")), pub);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "The signature was created with a different key than the one provided");
  EXPECT_FALSE(verify_minisign(span_of(data), prehashed, base64_encode(read(dir_ / "b.pub"))));
}

}  // namespace
}  // namespace velmo::updater
