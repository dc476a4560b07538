// The "image" module: RGBA images held as resources, made from pixels or
// decoded from an image file's bytes by the backend.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velmo/core/app_inner.h"
#include "velmo/core/core_plugins.h"
#include "velmo/core/core_plugins_path.h"
#include "velmo/core/core_plugins_support.h"
#include "velmo/support/unique_fd.h"

namespace velmo {

using core_plugins::Answer;
using core_plugins::Args;
using core_plugins::CommandEntry;

namespace {

// The bytes of an image file named by a page: an absolute path to a regular
// file of at most MAX_IMAGE_FILE_BYTES. Opened without blocking, so that a
// FIFO or a device in its place cannot stall the loop; the checks are made on
// the open file itself.
Result<std::string> read_image_file(const std::string& file) {
  // A relative path is rejected before anything is opened.
  if (!path::is_absolute(file)) return Error{"the image path must be absolute"};
  // O_CLOEXEC keeps the descriptor out of child processes, and O_NOCTTY stops a terminal from
  // becoming the controlling terminal.
  support::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return Error{"cannot open the image file: " + std::string(std::strerror(errno))};
  struct stat info {};
  // fstat on the descriptor itself, so the file that was checked is the one that is read.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Error{"the image path is not a regular file"};
  // The size from fstat rejects large files early; the loop still counts bytes, because the file
  // can grow after this check.
  if (static_cast<std::uint64_t>(info.st_size) > MAX_IMAGE_FILE_BYTES) return Error{"the image file is too large"};
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than failing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{"cannot read the image file: " + std::string(std::strerror(errno))};
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > MAX_IMAGE_FILE_BYTES) return Error{"the image file is too large"};
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// The rid is bounded at UINT32_MAX before the cast. An id for which the table yields no
// ImageResource is reported as not found.
Result<std::shared_ptr<ImageResource>> image_of(const ResourceTable& table, const Args& args) {
  auto rid = args.whole_number("rid", UINT32_MAX);
  if (!rid) return rid.error();
  auto image = table.get<ImageResource>(static_cast<ResourceId>(*rid));
  if (!image) return Error{"image resource id " + std::to_string(*rid) + " not found"};
  return image;
}

}  // namespace

struct ImageCommands {
  // The answer is whatever the table's add returns for the new resource.
  static Answer add(ImageModule& m, RgbaImage image) {
    return m.table_->add(std::make_shared<ImageResource>(std::move(image)));
  }

  // Decoding is left to the app; its error becomes the command's error.
  static Answer decoded(ImageModule& m, const CommandCall& call, const std::string& bytes) {
    auto image = call.app.decode_image(bytes);
    if (!image) return image.error();
    return add(m, std::move(*image));
  }

  static Answer make(ImageModule& m, const CommandCall&, const Args& args) {
    auto rgba = args.bytes("rgba");
    if (!rgba) return rgba.error();
    auto width = args.whole_number("width", MAX_IMAGE_SIDE);
    if (!width) return width.error();
    auto height = args.whole_number("height", MAX_IMAGE_SIDE);
    if (!height) return height.error();
    // Each side is already at most MAX_IMAGE_SIDE, and their product is checked against
    // MAX_IMAGE_PIXELS before the byte count is compared. For example, width 2 and height 3 need
    // exactly 24 bytes.
    if (*width * *height > MAX_IMAGE_PIXELS) return Error{"the image is too large"};
    if (rgba->size() != *width * *height * 4) {
      return Error{"the image's pixels take " + std::to_string(rgba->size()) +
                   " bytes, not width × height × 4 = " + std::to_string(*width * *height * 4)};
    }
    return add(m, {std::move(*rgba), static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)});
  }

  static Answer from_bytes(ImageModule& m, const CommandCall& call, const Args& args) {
    auto bytes = args.bytes("bytes");
    if (!bytes) return bytes.error();
    return decoded(m, call, *bytes);
  }

  static Answer from_path(ImageModule& m, const CommandCall& call, const Args& args) {
    auto file = args.string("path");
    if (!file) return file.error();
    auto bytes = read_image_file(*file);
    if (!bytes) return bytes.error();
    return decoded(m, call, *bytes);
  }

  static Answer rgba(ImageModule& m, const CommandCall&, const Args& args) {
    auto image = image_of(*m.table_, args);
    if (!image) return image.error();
    // A JSON binary answer, which answer() resolves as bytes.
    return core_plugins::bytes_answer((*image)->image.rgba);
  }

  static Answer size(ImageModule& m, const CommandCall&, const Args& args) {
    auto image = image_of(*m.table_, args);
    if (!image) return image.error();
    return nlohmann::json{{"width", (*image)->image.width}, {"height", (*image)->image.height}};
  }
};

namespace {

// The page's "new" command is handled by make.
constexpr CommandEntry<ImageModule> IMAGE_COMMANDS[] = {
    {"new", ImageCommands::make},
    {"from_bytes", ImageCommands::from_bytes},
    {"from_path", ImageCommands::from_path},
    {"rgba", ImageCommands::rgba},
    {"size", ImageCommands::size},
};

}  // namespace

CommandOutcome ImageModule::handle_command(CommandCall& call) {
  return core_plugins::run_command(*this, call, IMAGE_COMMANDS);
}

std::vector<std::string_view> ImageModule::command_names() const {
  return core_plugins::command_names(IMAGE_COMMANDS);
}

}  // namespace velmo
