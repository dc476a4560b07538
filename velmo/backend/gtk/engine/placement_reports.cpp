/*
 * Remembers the last reported place and size, so each event reports only what changed; the place
 * counts only from a map until the next unmap.
 */
#include "velmo/backend/gtk/engine/placement_reports.h"

namespace velmo::gtk {

std::optional<PhysicalPosition> PlacementReports::place_change(PhysicalPosition place) {
  // An empty position_ never equals a place, so the first place after construction is always
  // reported.
  if (position_ == place) return std::nullopt;
  position_ = place;
  return place;
}

PlacementReports::Changes PlacementReports::configured(PhysicalPosition place, PhysicalSize size) {
  Changes changes;
  if (placed_) changes.moved = place_change(place);
  if (size_ != size) {
    size_ = size;
    changes.resized = size;
  }
  return changes;
}

PlacementReports::Changes PlacementReports::mapped(PhysicalPosition place) {
  placed_ = true;
  return {place_change(place), std::nullopt};
}

void PlacementReports::unmapped() {
  placed_ = false;
}

}  // namespace velmo::gtk
