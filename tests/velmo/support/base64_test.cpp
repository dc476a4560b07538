#include "velmo/support/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo::support {
namespace {

std::string bytes_of(const std::vector<unsigned char>& v) {
  return std::string(v.begin(), v.end());
}

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    auto decoded = base64_decode(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.text;
    EXPECT_EQ(bytes_of(*decoded), c.bytes);
  }
}

TEST(Base64, StandardAlphabetRoundTrip) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  const std::string text = base64_encode(bytes);
  EXPECT_NE(text.find('+'), std::string::npos);
  EXPECT_NE(text.find('/'), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 4), "/w==");  // the last byte 0xFF alone: two '=' of padding
  auto decoded = base64_decode(text);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(bytes_of(*decoded), bytes);
}

TEST(Base64, StrictDecodingRejects) {
  for (std::string_view input : {
           "Zg",          // padding missing
           "Zg=",         // padding short
           "Zg===",       // padding too long
           "Z===",        // one character cannot carry a byte
           "=Zg=",        // padding first
           "Zg==Zm8=",    // padding in the middle
           "Zm9v\nYmFy",  // line break
           "Zm9v YmFy",   // space
           "Zm9vYmF5\n",  // trailing line break
           "Zm9-",        // URL-safe alphabet
           "Zm9_",        // ditto
           "Zh==",        // non-zero bits after the last byte
           "Zm9=",        // ditto
           "Zm9v!",       // outside the alphabet
       }) {
    EXPECT_FALSE(base64_decode(input).has_value()) << input;
  }
}

}  // namespace
}  // namespace velmo::support
