// The application context this program is built with.
#pragma once

#include <memory>
#include <string_view>

#include "context/settings.h"
#include "velmo/core/context.h"
#include "velmo/support/result.h"

namespace kalvoren::context {

inline constexpr std::string_view PRODUCT_NAME = "Kalvoren";
inline constexpr std::string_view EXECUTABLE_NAME = "Kalvoren";
inline constexpr std::string_view VERSION = "0.1.1";
inline constexpr std::string_view IDENTIFIER = "io.morvik.desktop";
inline constexpr std::string_view DESCRIPTION = "Kalvoren Desktop app";
inline constexpr std::string_view PACKAGE_NAME = "kalvoren-desktop";
inline constexpr std::string_view DEEP_LINK_SCHEME = "kalvoren";
inline constexpr std::string_view UPDATE_ENDPOINT_PATH = "/desktop/latest.json";
inline constexpr std::string_view BUNDLE_ICON_FILES[] = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};

// The product icon every window without an icon of its own shows: 32 × 32
// RGBA, rows from the top, in the program's read-only data.
velmo::Icon default_window_icon();

// Builds the whole context from the settings, taking over the asset store.
// A value that does not parse or compile is an error.
velmo::Result<velmo::ShellContext> build_app_context(const BuildSettings& settings,
                                                     std::unique_ptr<velmo::AssetStore> assets);

}  // namespace kalvoren::context
