// Where navigations of "main" go: the service's, the development and the
// partners' sign-in hosts stay in the window; other web, mail and telephone
// links go to the desktop's default handler.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "velmo/core/app.h"

namespace kalvoren {

inline constexpr std::array<std::string_view, 4> EXTERNAL_SCHEMES = {"http", "https", "mailto", "tel"};
inline constexpr std::array<std::string_view, 6> PARTNER_HOSTS = {
    "accounts.google.com", "facebook.com",   "www.facebook.com",
    "www.tiktok.com",      "ads.tiktok.com", "business-api.tiktok.com",
};

// The ten hosts that stay in the window, for the service origin of this build.
std::array<std::string, 10> allowed_hosts(std::string_view app_url);

// Navigation handler of "main": true lets the page load in the window.
bool allow_navigation(const velmo::ShellApp& app, const velmo::web::Url& url);

}  // namespace kalvoren
