// The shell's two built-in pages and the data: URLs that load them without
// any network.
#pragma once

#include <string>
#include <string_view>

namespace kalvoren {

// The splash page, in the program's read-only data.
std::string_view splash_page_html();
// The offline page of this binary (its heading names the service host); every
// "__APP_URL__" stands for the service origin.
std::string_view offline_page_html();
inline constexpr std::string_view APP_URL_PLACEHOLDER = "__APP_URL__";

// "data:text/html;base64," followed by the text's bytes in padded Base64.
std::string html_data_url(std::string_view html);

// The offline page with every placeholder replaced by the service origin.
std::string offline_page_for(std::string_view page, std::string_view app_url);

}  // namespace kalvoren
