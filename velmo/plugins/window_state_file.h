// The window-state file: one record per window label, as JSON text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::plugins {

// A window's saved size, place and state. Sizes are inner (client-area)
// sizes, positions the whole window's top-left corner, in physical pixels.
struct SavedWindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  // Where the window was before its last tracked move.
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const SavedWindowState&, const SavedWindowState&) = default;
};

// Records by key (the window label).
using SavedWindowStates = std::map<std::string, SavedWindowState, std::less<>>;

// The records as the file holds them: two spaces of indentation per level,
// record keys in their fixed order, "{}" when there are none, no newline at
// the end.
std::string write_window_states(const SavedWindowStates& states);

// The records of a file's text: an object of records, each with all ten keys
// exactly once (other keys are ignored), numbers that fit their types and
// booleans that are booleans. Anything else gives nothing.
std::optional<SavedWindowStates> read_window_states(std::string_view text);

}  // namespace velmo::plugins
