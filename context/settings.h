// Settings fixed when a binary is built. Each binary links its own values;
// every other object is shared between the product and the test builds.
#pragma once

#include <string_view>

namespace kalvoren::context {

struct BuildSettings {
  std::string_view app_url;              // the service origin, no trailing slash
  std::string_view dev_url;              // the development origin, no trailing slash
  std::string_view updater_public_key;   // Base64 of the minisign public-key file
  std::string_view offline_page_html;    // the offline page with the service host written in
  std::string_view desktop_page_script;  // the page script of "main", for this service host
  // Test builds only: lets the updater ask an endpoint that is not https.
  // Never set for the product.
  bool updater_insecure_transport = false;
};

// The settings of this binary.
const BuildSettings& build_settings();

}  // namespace kalvoren::context
