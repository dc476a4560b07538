// Where navigations of "main" go: the service's, the development and the
// partners' sign-in hosts stay in the window; other web, mail and telephone
// links go to the desktop's default handler.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "velmo/core/app.h"
#include "velmo/plugins/opener_schemes.h"

namespace velmo::plugins {
class OpenerPlugin;
}

namespace kalvoren {

inline constexpr std::array<std::string_view, 6> PARTNER_HOSTS = {
    "accounts.google.com", "facebook.com",   "www.facebook.com",
    "www.tiktok.com",      "ads.tiktok.com", "business-api.tiktok.com",
};

using AllowedHosts = std::array<std::string, 10>;

// The ten hosts that stay in the window, for the given service origin.
AllowedHosts allowed_hosts(std::string_view app_url);

enum class NavigationDecision {
  Load,          // the page loads in the window
  HandToSystem,  // cancelled; the URL goes to the desktop's default handler
  Nothing,       // cancelled; nothing opens
};

// The rule, with no side effect: data: URLs and allowed hosts load, foreign
// URLs of the opener's schemes (velmo::plugins::OPENER_SCHEMES) go to the
// system, anything else goes nowhere.
NavigationDecision navigation_decision(const velmo::web::Url& url, const AllowedHosts& hosts);
// The same for this build's ALLOWED_HOSTS.
NavigationDecision navigation_decision(const velmo::web::Url& url);

// A page script for every frame of "main" that acts in child frames only. In a
// child frame of one of the hosts where the desktop page script is active (the
// service host, its "www." host, "localhost" and "127.0.0.1", with a port but
// for the service's hosts), a click on an http or https link aimed at a new
// window loads the link in that frame, as the desktop page script does for
// the window: nothing opens a window, and the frame's navigation goes where
// a frame's navigations go.
std::string frame_link_script(std::string_view service_host);
// The same for this build's service host.
std::string frame_link_script();

// Navigation handler of "main": true lets the page load in the window; a URL
// for the system is opened through the opener's system open, whose outcome
// does not matter.
bool allow_navigation(const velmo::ShellApp& app, const velmo::web::Url& url);
bool allow_navigation(const velmo::plugins::OpenerPlugin* opener, const velmo::web::Url& url);

}  // namespace kalvoren
