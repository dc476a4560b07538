/*
 * Checks z85_encode and z85_decode on known pairs that must convert both ways, on a round trip of
 * all 256 byte values, and on the inputs each side refuses. Encoding returns an optional because
 * it accepts only lengths that are multiples of four. Decoding refuses text whose length is not a
 * multiple of five, characters outside the alphabet, and groups whose value does not fit in 32
 * bits.
 */
#include "velmo/support/z85.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo::support {
namespace {

std::string bytes_of(const std::vector<unsigned char>& v) {
  return std::string(v.begin(), v.end());
}

TEST(Z85, KnownVectors) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {std::string_view("\x86\x4F\xD2\x6F\xB5\x59\xF7\x5B", 8), "HelloWorld"},  // ZeroMQ RFC 32
      {std::string_view("\0\0\0\0", 4), "00000"},
      {"\xFF\xFF\xFF\xFF", "%nSc0"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(z85_encode(c.bytes), std::optional<std::string>(c.text));
    auto decoded = z85_decode(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.text;
    EXPECT_EQ(bytes_of(*decoded), c.bytes);
  }
}

TEST(Z85, RoundTripOfEveryByteValue) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  auto text = z85_encode(bytes);
  ASSERT_TRUE(text.has_value());
  // The 256 bytes form 64 groups of four, and each group is written as five characters: 64 × 5 =
  // 320.
  EXPECT_EQ(text->size(), 320u);
  auto decoded = z85_decode(*text);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(bytes_of(*decoded), bytes);
}

TEST(Z85, EncodeRejectsLengthsThatAreNotMultiplesOfFour) {
  for (std::string_view input : {"a", "ab", "abc", "abcde", "abcdefg"}) EXPECT_FALSE(z85_encode(input)) << input;
}

TEST(Z85, DecodeRejectsMalformedText) {
  for (std::string_view input : {
           "Hell",       // length not a multiple of 5
           "HelloWorl",  // ditto
           "Hell\"",     // '"' is not in the alphabet
           "Hel o",      // nor is a space
           "%nSc1",      // 2^32: beyond 32 bits
           "#####",      // the largest group value
       }) {
    EXPECT_FALSE(z85_decode(input).has_value()) << input;
  }
}

}  // namespace
}  // namespace velmo::support
