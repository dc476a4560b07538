// The desktop page script of "main": desktop markers, links kept in the
// window, page notifications as desktop notifications.
#pragma once

#include <string_view>

namespace kalvoren {

std::string_view desktop_page_script();

}  // namespace kalvoren
