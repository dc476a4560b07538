// The updater: asks the update endpoints for a newer release, downloads and
// verifies its installer and hands over to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmo/os/platform.h"
#include "velmo/support/result.h"
#include "velmo/support/semver.h"
#include "velmo/updater/http_client.h"
#include "velmo/updater/installer.h"

namespace velmo::updater {

inline constexpr std::string_view UPDATER_USER_AGENT = "velmo-plugin-updater/2.10.1";
// Written by the Windows bundler into the program file; names the bundle kind.
inline constexpr std::string_view BUNDLE_TYPE_MARKER = "__VELMO_BUNDLE_TYPE_VAR_NSS";
// The whole installer is held in memory before it is verified; a larger
// download is refused rather than allowed to exhaust memory.
inline constexpr std::uint64_t MAX_INSTALLER_SIZE = std::uint64_t{1} << 30;
// A manifest is small; a larger answer is not one.
inline constexpr std::uint64_t MAX_MANIFEST_SIZE = std::uint64_t{16} << 20;

struct TransportFlags {
  bool insecure_transport = false;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
};

struct WindowsSettings {
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
};

// The updater's part of the configuration.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::optional<WindowsSettings> windows;
  TransportFlags transport;
};

// Reads the "updater" settings object.
Result<UpdaterConfig> parse_updater_config(const nlohmann::json& settings);

// Runs the application's exit clean-up before the installer starts. Shared;
// called at most once.
using BeforeExitHook = std::shared_ptr<std::function<void()>>;
// Undoes the clean-up when the installer could not be started: the windows
// it hid are shown again.
using LaunchFailedHook = std::shared_ptr<std::function<void()>>;

// The platform keys asked for in a manifest's "platforms", in order:
// "<target>-<arch>-<bundle>" when there is a bundle kind, then
// "<target>-<arch>".
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       const std::optional<std::string>& bundle_type);

// What starts the installer and ends the process; replaceable for tests.
struct HandOver {
  // Reports whether the installer was started.
  std::function<Result<void>(const Launch&)> launch;
  std::function<void(int)> exit;
  std::function<std::optional<std::string>(const char*)> getenv;
  std::filesystem::path temp_dir;
  RandomNameSource draw_name = &random_name_suffix;
  // The system that starts the installer: which kinds it can start.
  std::string target = std::string(os::host_platform().target);
};
// Starts the program, always by its absolute path, with its argument list;
// exits with _Exit.
HandOver system_hand_over();

struct UpdateInfo {
  std::string download_url;
  std::string signature;
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string target;
  nlohmann::json raw_json;

  HeaderMap headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  bool no_proxy = false;
  TransportFlags transport;
  std::string pubkey;
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
  std::vector<std::string> program_args;
  std::string app_name;
  BeforeExitHook on_before_exit;
  LaunchFailedHook on_launch_failed;
};

using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> content_length)>;
using FinishedCallback = std::function<void()>;

class UpdateChecker {
 public:
  // Fails for "Updater does not have any endpoints set." and for an endpoint
  // that is not https while insecure transport is off.
  Result<std::optional<UpdateInfo>> check() const;

  std::vector<std::string> endpoints;
  std::string pubkey;
  std::optional<WindowsSettings> windows;
  TransportFlags transport;
  std::string app_name;
  support::Version current_version;
  HeaderMap headers;
  std::optional<std::string> target;  // override
  std::function<bool(const support::Version& current, const support::Version& offered)> version_comparator;
  std::vector<std::string> program_args;
  BeforeExitHook on_before_exit;
  LaunchFailedHook on_launch_failed;
  // The running platform's names; no bundle kind where the platform has none.
  std::string platform_target;
  std::string arch;
  std::optional<std::string> bundle_type;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  bool no_proxy = false;
  std::function<bool()> cancelled;

  // The platform keys asked for in "platforms", in order.
  std::vector<std::string> platform_keys() const;
};

class UpdateCheckerBuilder {
 public:
  UpdateCheckerBuilder(std::string app_name, support::Version current_version, UpdaterConfig config);
  UpdateCheckerBuilder& headers(HeaderMap headers);
  UpdateCheckerBuilder& target(std::string target);
  UpdateCheckerBuilder& program_args(std::vector<std::string> args);
  UpdateCheckerBuilder& version_comparator(
      std::function<bool(const support::Version&, const support::Version&)> comparator);
  UpdateCheckerBuilder& on_before_exit(BeforeExitHook hook);
  UpdateCheckerBuilder& on_launch_failed(LaunchFailedHook hook);
  // The running platform; the host's unless set.
  UpdateCheckerBuilder& platform(os::Platform platform);
  UpdateCheckerBuilder& cancelled(std::function<bool()> cancelled);
  Result<UpdateChecker> build() &&;

 private:
  UpdateChecker checker_;
  os::Platform platform_ = os::host_platform();
};

// The download of the update's installer into memory.
Result<std::vector<std::uint8_t>> download(const UpdateInfo& update, const ChunkCallback& on_chunk,
                                           const FinishedCallback& on_finished,
                                           const std::function<bool()>& cancelled = {},
                                           std::uint64_t max_size = MAX_INSTALLER_SIZE);
Result<void> verify(const UpdateInfo& update, std::span<const std::uint8_t> bytes);
// Writes or extracts the installer into a new temporary folder, calls the
// before-exit hook, launches and exits through the hand-over. An installer
// the hand-over's system cannot start is refused before anything is written.
// Returns when it fails before the launch, when the launch fails (after the
// launch-failed hook), or when the hand-over's exit returns.
Result<void> install(const UpdateInfo& update, std::span<const std::uint8_t> bytes, const HandOver& hand_over);

}  // namespace velmo::updater
