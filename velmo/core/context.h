// Everything an application is built with and that is fixed when the program
// is built: configuration, assets, package details, access control, default
// icon and page-API scripts. The application build takes it over whole.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmo/support/semver.h"
#include "velmo/web/url.h"

namespace velmo {

class ShellApp;
namespace bridge {
class SharedAccessChecker;
}

struct SecurityConfig {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool freeze_prototype = false;
};

struct AppConfig {
  // Windows the framework builds itself when the loop is ready.
  std::vector<std::string> windows;
  SecurityConfig security;
  bool tray_icon = false;
  bool with_global_page_api = false;
  bool macos_private_api = false;
  bool enable_gtk_app_id = false;
};

struct BuildConfig {
  std::optional<web::Url> dev_url;
  // Application paths resolve against it; pages with its scheme, host and
  // port are the application's own.
  std::optional<web::Url> frontend_location;
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::string windows_webview_install_mode = "downloadBootstrapper";
  bool windows_webview_install_silent = true;
  bool windows_allow_downgrades = true;
  std::string macos_minimum_system_version;
  std::pair<int, int> macos_dmg_window_size{0, 0};
  std::pair<int, int> macos_dmg_app_position{0, 0};
  std::pair<int, int> macos_dmg_applications_link_position{0, 0};
  bool macos_hardened_runtime = false;
  std::string ios_minimum_system_version;
  int android_min_sdk_version = 0;
  std::string rpm_release;
  int rpm_epoch = 0;
};

struct ShellConfig {
  std::string product_name;
  std::string executable_name;
  std::string version;
  std::string identifier;
  AppConfig app;
  BuildConfig build;
  BundleConfig bundle;
  // Settings of each plugin by plugin name; a plugin without an entry gets none.
  std::unordered_map<std::string, nlohmann::json> plugins;
};

struct PackageDetails {
  std::string name;
  support::Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// Lookup of embedded front-end files with their content-security-policy
// hashes. Static tables, referenced, never copied.
class AssetStore {
 public:
  struct File {
    std::string_view path;
    std::span<const unsigned char> bytes;
  };
  struct PolicyHashes {
    std::string_view path;
    std::span<const std::string_view> hashes;
  };

  AssetStore() = default;
  AssetStore(std::span<const File> files, std::span<const std::string_view> global_hashes,
             std::span<const PolicyHashes> per_file_hashes)
      : files_(files), global_hashes_(global_hashes), per_file_hashes_(per_file_hashes) {}

  // Called once when the loop is ready, before the setup hook.
  void setup(ShellApp&) const {}
  std::optional<std::span<const unsigned char>> get(std::string_view path) const;
  std::span<const File> iter() const { return files_; }
  std::vector<std::string_view> csp_hashes(std::string_view html_path) const;

 private:
  std::span<const File> files_;
  std::span<const std::string_view> global_hashes_;
  std::span<const PolicyHashes> per_file_hashes_;
};

struct Icon {
  std::span<const unsigned char> rgba;
  int width = 0;
  int height = 0;
};

struct ShellContext {
  ShellConfig config;
  std::unique_ptr<AssetStore> assets;
  PackageDetails package;
  std::shared_ptr<const bridge::SharedAccessChecker> access_checker;
  Icon default_window_icon;
  std::optional<Icon> app_icon;
  // Pages reach the bridge directly, with no isolation frame.
  enum class PagePattern { Plain } pattern = PagePattern::Plain;
  std::span<const std::string_view> page_api_scripts;
};

}  // namespace velmo
