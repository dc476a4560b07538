#include "velmo/backend/gtk/engine/image_decoder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <string>

#include "velmo/os/linux/glib_handles.h"

namespace velmo::gtk {
namespace {

// The image formats a page may hand in, by their file signatures: PNG
// (ISO/IEC 15948, 5.2) and ICO. Other decoders are not exposed to page input.
const char* image_type(std::string_view bytes) {
  constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);
  constexpr std::string_view ICO_SIGNATURE("\0\0\1\0", 4);
  if (bytes.starts_with(PNG_SIGNATURE)) return "png";
  if (bytes.starts_with(ICO_SIGNATURE)) return "ico";
  return nullptr;
}

// What the loader reported while it was fed.
struct Progress {
  bool too_large = false;
  // Rows from the top that have their pixels: a file that ends early still
  // gives an image, with the rows it did not reach left unset.
  int rows_done = 0;
};

void on_size_prepared(GdkPixbufLoader*, gint width, gint height, gpointer progress) {
  if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > MAX_IMAGE_SIDE ||
      static_cast<std::uint32_t>(height) > MAX_IMAGE_SIDE ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > MAX_IMAGE_PIXELS) {
    static_cast<Progress*>(progress)->too_large = true;
  }
}

void on_area_updated(GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer progress) {
  auto* p = static_cast<Progress*>(progress);
  p->rows_done = std::max(p->rows_done, y + height);
}

}  // namespace

Result<RgbaImage> decode_image_file(std::string_view bytes) {
  const char* type = image_type(bytes);
  if (type == nullptr) return Error{"the bytes are not a PNG or ICO image"};
  glib::GObjectPtr<GdkPixbufLoader> loader;
  (void)glib::without_error([&](GError** error) {
    loader = glib::GObjectPtr<GdkPixbufLoader>(gdk_pixbuf_loader_new_with_type(type, error));
  });
  if (!loader) return Error{std::string("this system cannot read ") + type + " images"};
  Progress progress;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &progress);
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &progress);
  // Fed in pieces, so that an image announced too large is left before its
  // pixels are decoded.
  constexpr std::size_t CHUNK = 64 * 1024;
  bool written = true;
  for (std::size_t at = 0; at < bytes.size() && written && !progress.too_large; at += CHUNK) {
    const auto n = std::min(CHUNK, bytes.size() - at);
    const auto* data = reinterpret_cast<const guchar*>(bytes.data() + at);
    (void)glib::without_error([&](GError** error) { written = gdk_pixbuf_loader_write(loader.get(), data, n, error); });
  }
  // Closed also after a failed write: the loader wants it before it goes.
  bool closed = false;
  (void)glib::without_error([&](GError** error) { closed = gdk_pixbuf_loader_close(loader.get(), error); });
  g_signal_handlers_disconnect_by_data(loader.get(), &progress);
  if (progress.too_large) return Error{"the image is too large"};
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (decoded != nullptr && progress.rows_done < gdk_pixbuf_get_height(decoded)) decoded = nullptr;
  if (decoded == nullptr) return Error{std::string("the bytes are not a readable ") + type + " image"};

  glib::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_get_has_alpha(decoded) ? GDK_PIXBUF(g_object_ref(decoded))
                                                                       : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 || gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
    return Error{"the image has a pixel format this system cannot convert"};
  }
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf.get()));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf.get()));
  if (image.width > MAX_IMAGE_SIDE || image.height > MAX_IMAGE_SIDE ||
      static_cast<std::uint64_t>(image.width) * image.height > MAX_IMAGE_PIXELS) {
    return Error{"the image is too large"};
  }
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  image.rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    image.rgba.append(reinterpret_cast<const char*>(pixels + static_cast<std::size_t>(row) * stride),
                      static_cast<std::size_t>(image.width) * 4);
  }
  return image;
}

}  // namespace velmo::gtk
