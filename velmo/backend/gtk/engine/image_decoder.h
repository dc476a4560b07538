// Decoding of image files that pages hand in (PNG and ICO), with GdkPixbuf's
// loaders. Needs no display, so it is tested and fuzzed on its own.
#pragma once

#include <string_view>

#include "velmo/core/backend.h"

namespace velmo::gtk {

// RGBA pixels, rows from the top. Other formats are refused by their
// signature; an image announced beyond MAX_IMAGE_SIDE or MAX_IMAGE_PIXELS is
// refused before its pixels are decoded.
Result<RgbaImage> decode_image_file(std::string_view bytes);

}  // namespace velmo::gtk
