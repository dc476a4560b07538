// What a toplevel reports of its place and size, from the toolkit's configure
// events and its maps and unmaps.
#pragma once

#include <optional>

#include "velmo/core/backend.h"

namespace velmo::gtk {

// Until the window manager has placed a window (until the window's map has
// reached us), the place read for a configure event is not the window's: the
// window may not be in its frame yet, or be in a frame that is not where the
// window manager puts it yet (at 0,0). So the place is reported from the map
// on, and not while the window is unmapped (hidden or minimised); the size
// always. A report that changes nothing is not made.
class PlacementReports {
 public:
  struct Changes {
    std::optional<PhysicalPosition> moved;
    std::optional<PhysicalSize> resized;
  };
  // A configure event: the window's outer place as read then, its inner size.
  Changes configured(PhysicalPosition place, PhysicalSize size);
  // The window's map has reached us: its outer place now.
  Changes mapped(PhysicalPosition place);
  void unmapped();

 private:
  std::optional<PhysicalPosition> place_change(PhysicalPosition place);

  bool placed_ = false;
  std::optional<PhysicalPosition> position_;
  std::optional<PhysicalSize> size_;
};

}  // namespace velmo::gtk
