/*
 * Tests the "image" core module through the fixture's call and value helpers. Images are made from
 * raw RGBA bytes, from encoded bytes the testing world has been told how to decode, and from
 * files. Each image lives in the resources module's table until "resources|close" removes it.
 * Failures are checked as exact error strings. Each test gets its own temp folder, made in SetUp
 * and removed in TearDown.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core_plugins_fixture.h"

namespace velmo::core_plugins_test {
namespace {

using nlohmann::json;

// Turns a byte string into the JSON list of numbers that "new" and "from_bytes" take; reading each
// byte as unsigned char makes 0xff become 255, not -1.
json byte_list(const std::string& bytes) {
  json list = json::array();
  for (unsigned char c : bytes) list.push_back(c);
  return list;
}

// The explicit length of 24 keeps the embedded zero bytes, which would otherwise end the string
// early; 24 is 3 × 2 pixels × 4 bytes.
const std::string PIXELS(
    "\x01\x02\x03\xff\x10\x20\x30\x00\xfe\xfd\xfc\x80\x00\x00\x00\x00\x7f\x7f\x7f\x7f\xaa\xbb\xcc\xdd",
    24);  // 3 × 2

class ImageModuleTest : public CorePluginsTest {
 protected:
  void SetUp() override {
    CorePluginsTest::SetUp();
    // Process id plus test name keeps concurrent runs and different tests out of each other's
    // folders.
    dir_ = std::filesystem::temp_directory_path() / ("velmo-image-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Gives 0 when the answer is not an unsigned number, so callers can ASSERT_NE on it; value() has
  // already reported the failed command.
  std::uint64_t new_image(const std::string& rgba, int width, int height) {
    auto rid = value("image", "new", {{"rgba", byte_list(rgba)}, {"width", width}, {"height", height}});
    return rid.is_number_unsigned() ? rid.get<std::uint64_t>() : 0;
  }

  // The table the image ids live in, read directly to count the resources that exist.
  ResourceTable& resources() { return app_->plugin<ResourcesModule>("resources")->table(); }

  std::filesystem::path dir_;
};

TEST_F(ImageModuleTest, ImagesAreResourcesUntilClosed) {
  auto rid = new_image(PIXELS, 3, 2);
  ASSERT_NE(rid, 0u);
  EXPECT_EQ(value("image", "size", {{"rid", rid}}), json({{"width", 3}, {"height", 2}}));
  Answer rgba = call("image", "rgba", {{"rid", rid}});
  ASSERT_EQ(rgba.kind, CommandAnswer::Kind::Bytes) << rgba;
  EXPECT_EQ(rgba.bytes, PIXELS);

  // A 1 × 1 image needs exactly 4 bytes.
  auto other = new_image(std::string(4, '\x09'), 1, 1);
  EXPECT_NE(other, rid);
  // Both images sit in the one resource table, so each has its own id.
  EXPECT_EQ(resources().size(), 2u);
  EXPECT_EQ(value("resources", "close", {{"rid", rid}}), nullptr);
  EXPECT_EQ(call("resources", "close", {{"rid", rid}}).error(), "resource id " + std::to_string(rid) + " not found");
  // After the close the id is gone for the image commands too, while the second image still
  // answers.
  EXPECT_EQ(call("image", "size", {{"rid", rid}}).error(), "image resource id " + std::to_string(rid) + " not found");
  EXPECT_EQ(value("image", "size", {{"rid", other}}), json({{"width", 1}, {"height", 1}}));

  // A resource that is not an image is no image.
  struct Other : Resource {};
  // A resource of another type at a valid id must be refused the same way as a missing id.
  auto plain = resources().add(std::make_shared<Other>());
  EXPECT_EQ(call("image", "rgba", {{"rid", plain}}).error(),
            "image resource id " + std::to_string(plain) + " not found");
  // A numeric string is refused by type, even though its text is a number.
  EXPECT_EQ(call("resources", "close", {{"rid", "1"}}).error(),
            "invalid args `rid` for command `close`: expected a whole number from 0 to 4294967295");
}

TEST_F(ImageModuleTest, NewChecksThePixels) {
  struct Case {
    json args;
    std::string error;
  };
  // Taking the 24-byte PIXELS as 2 × 2 gives 2 × 2 × 4 = 16, a mismatch. 256 does not fit in a
  // byte. A width of 16385 fails its per-side bound even with height 0. 16384 × 16384 passes each
  // bound but is refused as too large before the empty pixel list is measured.
  const Case cases[] = {
      {{{"rgba", byte_list(PIXELS)}, {"width", 2}, {"height", 2}},
       "the image's pixels take 24 bytes, not width × height × 4 = 16"},
      {{{"rgba", {1, 2, 256, 4}}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: expected a list of bytes"},
      {{{"rgba", "AAAA"}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: expected a list of bytes"},
      {{{"rgba", json::array()}, {"width", 16385}, {"height", 0}},
       "invalid args `width` for command `new`: expected a whole number from 0 to 16384"},
      {{{"rgba", json::array()}, {"width", 16384}, {"height", 16384}}, "the image is too large"},
      {{{"rgba", byte_list(PIXELS)}, {"width", 3}}, "invalid args `height` for command `new`: missing required key"},
  };
  // The dump is cut to 80 characters because some arguments carry whole byte lists.
  for (const auto& c : cases) EXPECT_EQ(call("image", "new", c.args).error(), c.error) << c.args.dump().substr(0, 80);
  // Every refused call must leave the table empty.
  EXPECT_EQ(resources().size(), 0u);
}

TEST_F(ImageModuleTest, DecodedImagesFromBytesAndFiles) {
  const std::string file_bytes = "\x89PNG\r\n\x1a\n-an-image";
  // The testing world decodes only bytes registered this way; "not an image" was never registered,
  // so it fails.
  world_->add_decodable_image(file_bytes, {PIXELS, 3, 2});
  auto rid = value("image", "from_bytes", {{"bytes", byte_list(file_bytes)}});
  EXPECT_EQ(value("image", "size", {{"rid", rid}}), json({{"width", 3}, {"height", 2}}));
  EXPECT_EQ(call("image", "from_bytes", {{"bytes", byte_list("not an image")}}).error(),
            "the bytes are not an image file this platform reads");

  const auto file = dir_ / "icon.png";
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before from_path reads it.
  std::ofstream(file, std::ios::binary) << file_bytes;
  rid = value("image", "from_path", {{"path", file.string()}});
  EXPECT_EQ(call("image", "rgba", {{"rid", rid}}).bytes, PIXELS);
}

// Refused paths: a relative path, a directory, a FIFO, a character device, an oversize file, and a
// missing file, whose error carries the system's errno text.
TEST_F(ImageModuleTest, FromPathReadsOnlyRegularFilesOfBoundedSize) {
  const auto fifo = dir_ / "fifo";
  // If the FIFO cannot be made, the test stops rather than testing nothing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto big = dir_ / "big.png";
  std::ofstream(big).close();
  std::filesystem::resize_file(big, MAX_IMAGE_FILE_BYTES + 1);  // sparse: nothing is written
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"icon.png", "the image path must be absolute"},
      {dir_.string(), "the image path is not a regular file"},
      // Opening a FIFO without a writer must not wait for one.
      {fifo.string(), "the image path is not a regular file"},
      {"/dev/zero", "the image path is not a regular file"},
      {big.string(), "the image file is too large"},
      {(dir_ / "missing.png").string(), "cannot open the image file: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("image", "from_path", {{"path", c.path}}).error(), c.error) << c.path;
}

}  // namespace
}  // namespace velmo::core_plugins_test
