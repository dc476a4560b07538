/*
 * Assembles the ShellContext the shell runs with: the fixed product and bundle configuration, the
 * service and development URLs from the build settings, the asset store, the package description,
 * the access checker, the default icon and the page scripts. Construction stops at the first
 * setting that fails to parse or compile and returns that error, so a context is only ever
 * returned whole.
 */
#include "context/shell_context.h"

#include <string>

#include "context/capability.h"
#include "velmo/bridge/access_checker.h"
#include "velmo/js/scripts.h"

// Start and end of the icon bytes linked into the program's read-only data; their difference is
// the byte count.
extern "C" const unsigned char kalvoren_default_window_icon_begin[];
extern "C" const unsigned char kalvoren_default_window_icon_end[];

namespace kalvoren::context {
namespace {

// Wraps a failed parse in an error that names the setting and echoes the text, for example
// "invalid development URL `x/`: not a URL".
velmo::Result<velmo::web::Url> parse_setting(std::string_view what, const std::string& text) {
  if (auto url = velmo::web::Url::parse(text)) return std::move(*url);
  return velmo::Error{"invalid " + std::string(what) + " `" + text + "`: not a URL"};
}

}  // namespace

velmo::Icon default_window_icon() {
  // The byte count is the distance between the end and begin symbols; the 32 by 32 size is fixed
  // here and is not read from the data.
  const auto size = static_cast<std::size_t>(kalvoren_default_window_icon_end - kalvoren_default_window_icon_begin);
  return {{kalvoren_default_window_icon_begin, size}, 32, 32};
}

velmo::Result<velmo::ShellContext> build_app_context(const BuildSettings& settings,
                                                     std::unique_ptr<velmo::AssetStore> assets) {
  velmo::ShellConfig config;
  config.product_name = PRODUCT_NAME;
  config.executable_name = EXECUTABLE_NAME;
  config.version = VERSION;
  config.identifier = IDENTIFIER;

  config.app.windows = {};
  config.app.security = {};  // no content-security policy, no prototype freeze
  config.app.tray_icon = false;
  config.app.with_global_page_api = true;

  auto dev_url = parse_setting("development URL", std::string(settings.dev_url) + "/");
  if (!dev_url) return dev_url.error();
  auto frontend = parse_setting("frontend location", std::string(settings.app_url) + "/");
  if (!frontend) return frontend.error();
  config.build.dev_url = std::move(dev_url.value());
  config.build.frontend_location = std::move(frontend.value());

  for (auto icon : BUNDLE_ICON_FILES) config.bundle.icons.emplace_back(icon);
  config.bundle.windows_webview_install_mode = "downloadBootstrapper";
  config.bundle.windows_webview_install_silent = true;
  config.bundle.windows_allow_downgrades = true;
  config.bundle.macos_minimum_system_version = "10.13";
  config.bundle.macos_dmg_window_size = {660, 400};
  config.bundle.macos_dmg_app_position = {180, 170};
  config.bundle.macos_dmg_applications_link_position = {480, 170};
  config.bundle.macos_hardened_runtime = true;
  config.bundle.ios_minimum_system_version = "14.0";
  config.bundle.android_min_sdk_version = 24;
  config.bundle.rpm_release = "1";
  config.bundle.rpm_epoch = 0;

  config.plugins["deep-link"] = {{"desktop", {{"schemes", nlohmann::json::array({DEEP_LINK_SCHEME})}}}};
  // The endpoint is the service origin followed by UPDATE_ENDPOINT_PATH, which begins with its own
  // slash.
  config.plugins["updater"] = {
      {"endpoints", nlohmann::json::array({std::string(settings.app_url) + std::string(UPDATE_ENDPOINT_PATH)})},
      {"pubkey", std::string(settings.updater_public_key)},
  };
  // The key is present only when the build settings ask for it; otherwise the updater
  // configuration leaves it out.
  if (settings.updater_insecure_transport) config.plugins["updater"]["dangerousInsecureTransportProtocol"] = true;

  velmo::ShellContext context;
  context.config = std::move(config);
  // A null asset store is replaced by an empty default-constructed one, so the context never holds
  // a null store.
  context.assets = assets ? std::move(assets) : std::make_unique<velmo::AssetStore>();

  auto version = velmo::support::Version::parse(std::string(VERSION));
  // A VERSION that does not parse is an error here, even though the same text was already copied
  // into config.version above.
  if (!version) return velmo::Error{"invalid version `" + std::string(VERSION) + "`"};
  context.package = {std::string(PRODUCT_NAME), std::move(*version), "", DESCRIPTION, PACKAGE_NAME};

  auto checker = build_access_checker(settings.app_url, settings.dev_url);
  if (!checker) return checker.error();
  // The checker is moved into a shared pointer to a const SharedAccessChecker, so every holder of
  // the context consults the same table.
  context.access_checker = std::make_shared<const velmo::bridge::SharedAccessChecker>(std::move(checker.value()));

  context.default_window_icon = default_window_icon();
  context.app_icon = std::nullopt;
  context.pattern = velmo::ShellContext::PagePattern::Plain;
  context.page_api_scripts = velmo::js::page_api_scripts();
  return context;
}

}  // namespace kalvoren::context
