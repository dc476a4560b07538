// Image files as pages hand them in: the decoder must refuse or decode, never
// crash, and what it decodes must hold width × height RGBA pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velmo/backend/gtk/engine/image_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = velmo::gtk::decode_image_file(std::string_view(reinterpret_cast<const char*>(data), size));
  if (image.ok() && image->rgba.size() != static_cast<std::size_t>(image->width) * image->height * 4) std::abort();
  return 0;
}
