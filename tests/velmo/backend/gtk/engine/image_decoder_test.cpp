// The decoder of page-supplied image files, on files made here byte by byte so
// that each case is exactly the file it claims to be.
#include "velmo/backend/gtk/engine/image_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmo::gtk {
namespace {

void put32be(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}
void put16le(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put32le(std::string& out, std::uint32_t v) {
  put16le(out, static_cast<std::uint16_t>(v & 0xffff));
  put16le(out, static_cast<std::uint16_t>(v >> 16));
}

// PNG (ISO/IEC 15948): signature, chunks of length, type, data and CRC-32.
void chunk(std::string& png, std::string_view type, const std::string& data) {
  put32be(png, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type) + data;
  png += typed;
  put32be(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

enum ColourType : std::uint8_t { GREY = 0, RGB = 2, RGBA = 6 };

// `rows` are the scanlines' bytes without their filter byte (filter 0 is
// added to each).
std::string png(std::uint32_t width, std::uint32_t height, std::uint8_t depth, ColourType colour,
                const std::vector<std::string>& rows) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put32be(ihdr, width);
  put32be(ihdr, height);
  ihdr += {static_cast<char>(depth), static_cast<char>(colour), 0, 0, 0};
  chunk(out, "IHDR", ihdr);
  std::string raw;
  for (const auto& row : rows) raw += '\0' + row;
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(size);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return out;
}

// An ICO file with one 32-bit image: directory, entry, bitmap header, BGRA
// rows from the bottom, then the 1-bit mask (all shown).
std::string ico_32bit(std::uint8_t width, std::uint8_t height, const std::string& rgba_top_down) {
  std::string image;
  put32le(image, 40);
  put32le(image, width);
  put32le(image, height * 2u);  // colour and mask
  put16le(image, 1);
  put16le(image, 32);
  put32le(image, 0);
  put32le(image, 0);
  for (int i = 0; i < 4; ++i) put32le(image, 0);
  for (int row = height - 1; row >= 0; --row) {
    for (int x = 0; x < width; ++x) {
      const char* p = rgba_top_down.data() + (static_cast<std::size_t>(row) * width + x) * 4;
      image += {p[2], p[1], p[0], p[3]};
    }
  }
  const std::size_t mask_row = ((width + 31) / 32) * 4;
  image.append(mask_row * height, '\0');

  std::string out;
  put16le(out, 0);
  put16le(out, 1);
  put16le(out, 1);
  out += {static_cast<char>(width), static_cast<char>(height), 0, 0};
  put16le(out, 1);
  put16le(out, 32);
  put32le(out, static_cast<std::uint32_t>(image.size()));
  put32le(out, 22);
  return out + image;
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(ImageDecoder, DecodesToRgbaRowsFromTheTop) {
  const std::string red_green_blue_clear = bytes({255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 0, 0, 0, 0});
  const struct {
    const char* name;
    std::string file;
    std::uint32_t width, height;
    std::string rgba;
  } cases[] = {
      {"PNG, 8-bit RGBA", png(2, 2, 8, RGBA, {red_green_blue_clear.substr(0, 8), red_green_blue_clear.substr(8)}), 2, 2,
       red_green_blue_clear},
      {"PNG, 8-bit RGB: opaque", png(2, 1, 8, RGB, {bytes({1, 2, 3, 4, 5, 6})}), 2, 1,
       bytes({1, 2, 3, 255, 4, 5, 6, 255})},
      // Not 8 bits a sample: brought to 8 (the high byte of 16-bit samples,
      // 1-bit grey spread to black and white).
      {"PNG, 16-bit RGBA", png(1, 1, 16, RGBA, {bytes({0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xff, 0xff})}), 1, 1,
       bytes({0x12, 0x56, 0x9a, 0xff})},
      {"PNG, 1-bit grey", png(2, 1, 1, GREY, {bytes({0x80})}), 2, 1, bytes({255, 255, 255, 255, 0, 0, 0, 255})},
      {"ICO, 32-bit", ico_32bit(2, 2, red_green_blue_clear), 2, 2, red_green_blue_clear},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_image_file(c.file);
    ASSERT_TRUE(image.ok()) << image.error().message;
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->rgba, c.rgba);
  }
}

TEST(ImageDecoder, RefusesWhatItCannotOrMustNotDecode) {
  const std::string good = png(2, 2, 8, RGBA, {std::string(8, '\x7f'), std::string(8, '\x7f')});
  // Rows that do not compress away, so that a cut in the middle leaves rows
  // missing.
  std::vector<std::string> noise_rows;
  for (int row = 0; row < 16; ++row) {
    std::string r;
    for (int i = 0; i < 64; ++i) r.push_back(static_cast<char>((row * 131 + i * 197 + (i * i) % 251) & 0xff));
    noise_rows.push_back(r);
  }
  const std::string noise = png(16, 16, 8, RGBA, noise_rows);
  // Announced sizes past the limits, with one row of pixel data: refused from
  // the header, before any pixels are made.
  const auto announced = [](std::uint32_t width, std::uint32_t height) {
    return png(width, height, 8, RGBA, {std::string(64, '\0')});
  };
  std::string bad_checksum = good;
  bad_checksum[29] = static_cast<char>(bad_checksum[29] ^ 0xff);  // the header chunk's CRC
  const struct {
    const char* name;
    std::string file;
    std::string_view error;
  } cases[] = {
      {"empty", "", "the bytes are not a PNG or ICO image"},
      {"GIF", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14), "the bytes are not a PNG or ICO image"},
      {"PNG signature only", good.substr(0, 8), "the bytes are not a readable png image"},
      {"PNG cut inside its pixel data", noise.substr(0, noise.size() / 2), "the bytes are not a readable png image"},
      {"PNG with a broken checksum", bad_checksum, "the bytes are not a readable png image"},
      {"ICO cut after its directory", ico_32bit(2, 2, std::string(16, '\x10')).substr(0, 30),
       "the bytes are not a readable ico image"},
      {"a side past the limit", announced(MAX_IMAGE_SIDE + 1, 1), "the image is too large"},
      {"more pixels than the limit", announced(8192, 8192), "the image is too large"},
      // Past the PNG reader's own limit: refused before the size is offered.
      {"the largest PNG side there is", announced(0x7fffffff, 0x7fffffff), "the bytes are not a readable png image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_image_file(c.file);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().message, c.error);
  }
}

}  // namespace
}  // namespace velmo::gtk
