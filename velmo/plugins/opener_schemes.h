// The schemes the URL opener hands to the system. The one list: the shell's
// navigation policy uses it, and the build writes it into the opener's click
// script (velmo/plugins/generate/), so the page side and the native side
// cannot disagree.
#pragma once

#include <array>
#include <string_view>

namespace velmo::plugins {

// The schemes the opener hands to the system at all, whatever its URL scope
// says: the page-side road out of the window is for web, mail and telephone
// links only. Lower case, as the URL parser gives a scheme.
inline constexpr std::array<std::string_view, 4> OPENER_SCHEMES = {"http", "https", "mailto", "tel"};

}  // namespace velmo::plugins
