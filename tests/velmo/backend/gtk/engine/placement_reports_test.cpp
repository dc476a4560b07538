/*
 * Checks PlacementReports, which turns a window's configure, map and unmap events into moved and
 * resized reports. Each case feeds its steps in order to one PlacementReports and compares what
 * each step yields. Its state carries from step to step, so a position seen before the window is
 * mapped is reported only at the map, and a repeated place or size reports nothing.
 */
#include "velmo/backend/gtk/engine/placement_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::gtk {
namespace {

// What a window goes through, one step a line, and the reports each step
// makes: "moved x,y" and "resized wxh".
struct Step {
  enum Kind { Configure, Map, Unmap } kind;
  // Ignored for Unmap steps; for Map steps only this is passed.
  PhysicalPosition place;
  // Used by Configure steps only.
  PhysicalSize size;
  std::vector<std::string> reports;
};

std::vector<std::string> reports_of(const PlacementReports::Changes& c) {
  std::vector<std::string> out;
  // moved always comes before resized, matching the order of each step's expected list.
  if (c.moved) out.push_back("moved " + std::to_string(c.moved->x) + "," + std::to_string(c.moved->y));
  if (c.resized) out.push_back("resized " + std::to_string(c.resized->width) + "x" + std::to_string(c.resized->height));
  return out;
}

TEST(PlacementReports, PlaceOnlyOnceTheWindowManagerHasPlacedTheWindow) {
  const PhysicalSize normal{1000, 700};
  const PhysicalSize maximised{1920, 1061};
  using S = Step;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the first case, the configure at 0,0 yields only the size, the move to 200,150 is reported
  // at the map, and the later identical configure yields nothing.
  const Case cases[] = {
      {"moved to its saved place before it is shown: the first report, read while the frame was not in place yet, "
       "says 0,0",
       {S{S::Configure, {0, 0}, normal, {"resized 1000x700"}}, S{S::Configure, {200, 150}, normal, {}},
        S{S::Map, {200, 150}, {}, {"moved 200,150"}}, S{S::Configure, {200, 150}, normal, {}}}},
      {"maximised when shown: its place is that of the map",
       {S{S::Configure, {240, 90}, normal, {"resized 1000x700"}},
        S{S::Configure, {0, 0}, maximised, {"resized 1920x1061"}}, S{S::Map, {0, 30}, {}, {"moved 0,30"}}}},
      {"moved and resized by the user once shown",
       {S{S::Map, {200, 150}, {}, {"moved 200,150"}},
        S{S::Configure, {210, 150}, normal, {"moved 210,150", "resized 1000x700"}},
        S{S::Configure, {210, 150}, {1001, 700}, {"resized 1001x700"}}, S{S::Configure, {210, 150}, {1001, 700}, {}}}},
      {"minimised and back: nothing of the time in between, the place only if it changed",
       {S{S::Map, {200, 150}, {}, {"moved 200,150"}}, S{S::Unmap, {}, {}, {}},
        S{S::Configure, {0, 0}, {160, 28}, {"resized 160x28"}}, S{S::Map, {200, 150}, {}, {}}, S{S::Unmap, {}, {}, {}},
        S{S::Map, {400, 300}, {}, {"moved 400,300"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh PlacementReports for each case, since earlier steps decide what later ones report.
    PlacementReports reports;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = c.steps[i];
      std::vector<std::string> made;
      switch (s.kind) {
        case S::Configure:
          made = reports_of(reports.configured(s.place, s.size));
          break;
        case S::Map:
          made = reports_of(reports.mapped(s.place));
          break;
        case S::Unmap:
          // Unmap returns nothing, so made stays empty and the step's list must be empty too.
          reports.unmapped();
          break;
      }
      EXPECT_EQ(made, s.reports);
    }
  }
}

}  // namespace
}  // namespace velmo::gtk
