/*
 * Supplies the splash and offline pages and wraps HTML in Base64 data: URLs; the offline page
 * first gets the service origin filled in.
 */
#include "src/lib/pages.h"

#include "context/settings.h"
#include "velmo/support/base64.h"

extern "C" const char kalvoren_splash_page_begin[];
extern "C" const char kalvoren_splash_page_end[];

namespace kalvoren {

std::string_view splash_page_html() {
  // The page's bytes lie between two linked symbols; their distance is its length.
  return {kalvoren_splash_page_begin, static_cast<std::size_t>(kalvoren_splash_page_end - kalvoren_splash_page_begin)};
}

std::string_view offline_page_html() {
  return context::build_settings().offline_page_html;
}

std::string html_data_url(std::string_view html) {
  return "data:text/html;base64," + velmo::support::base64_encode(html);
}

std::string offline_page_for(std::string_view page, std::string_view app_url) {
  std::string out;
  out.reserve(page.size() + 64);
  size_t pos = 0;
  while (true) {
    size_t hit = page.find(APP_URL_PLACEHOLDER, pos);
    // Once no placeholder is left, hit is npos and substr copies the rest of the page.
    out.append(page.substr(pos, hit - pos));
    if (hit == std::string_view::npos) break;
    out.append(app_url);
    pos = hit + APP_URL_PLACEHOLDER.size();
  }
  return out;
}

}  // namespace kalvoren
