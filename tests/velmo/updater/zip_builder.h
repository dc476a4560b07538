// Builds ZIP archives in memory for the tests, with libzip.
#pragma once

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmo::updater::testing {

// A name ending in "/" becomes a directory entry, and its content is ignored.
struct ZipEntry {
  std::string name;
  std::string content;
  mode_t mode = S_IFREG | 0644;  // S_IFLNK for a link, whose content is its target
};

// Writes the archive to a temporary file because zip_open takes a path. It then reads the bytes
// back and removes the file.
inline std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries) {
  char path[] = "/tmp/zip_builder_XXXXXX";
  int fd = mkstemp(path);
  ::close(fd);
  int error = 0;
  zip_t* z = zip_open(path, ZIP_TRUNCATE, &error);
  for (const auto& e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // With freep 0, libzip neither copies nor frees the buffer. It reads e.content only at
      // zip_close, so entries must outlive that call.
      zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    // The mode goes in the high 16 bits of the external attributes, where Unix zip tools keep file
    // type and permissions.
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  // The archive is actually written only here.
  zip_close(z);
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

}  // namespace velmo::updater::testing
