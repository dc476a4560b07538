// GDK counts in application pixels; the page gets device pixels. Shared by
// the backend's monitors and its windows.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace velmo::gtk {

inline std::int32_t physical(int v, int scale) {
  return static_cast<std::int32_t>(v) * scale;
}
inline std::uint32_t physical_extent(int v, int scale) {
  return v > 0 ? static_cast<std::uint32_t>(v) * scale : 0;
}

// The pointer of the display's default seat; null when there is none.
inline GdkDevice* pointer_device(GdkDisplay* display) {
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

}  // namespace velmo::gtk
