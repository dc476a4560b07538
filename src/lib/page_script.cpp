/*
 * Hands out the desktop page script kept in this binary's build settings.
 */
#include "src/lib/page_script.h"

#include "context/settings.h"

namespace kalvoren {

std::string_view desktop_page_script() {
  return context::build_settings().desktop_page_script;
}

}  // namespace kalvoren
