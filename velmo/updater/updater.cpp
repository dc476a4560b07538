/*
 * Reads the updater settings into a config, builds an UpdateChecker from it, and turns an
 * endpoint's manifest into an UpdateInfo. That UpdateInfo carries everything the later steps need,
 * including headers, timeout, proxy and transport flags, so download builds its HTTP client with
 * the same rules as the check. download streams the installer into memory under a size cap, verify
 * checks its minisign signature with the configured key, and install chooses, writes and launches
 * the installer through a HandOver, then exits through it. The HandOver's functions are the only
 * way install starts a process or ends this one.
 */
#include "velmo/updater/updater.h"

#include <spawn.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velmo/updater/manifest.h"
#include "velmo/updater/minisign.h"

// Passed to posix_spawn so the installer inherits this process's environment.
extern char** environ;

namespace velmo::updater {
namespace {

// Each setting accepts its camelCase spelling and, where listed, a dashed one; flag reads them in
// this order.
const char* const INSECURE_KEYS[] = {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"};
const char* const INVALID_CERT_KEYS[] = {"dangerousAcceptInvalidCerts"};
const char* const INVALID_HOST_KEYS[] = {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"};

// The first key present decides: {"dangerous-insecure-transport-protocol": true} gives true, while
// a non-boolean under the first spelling is an error even if a later spelling holds a valid
// boolean. With no key present the flag is false.
template <std::size_t N>
Result<bool> flag(const nlohmann::json& settings, const char* const (&keys)[N]) {
  for (const char* key : keys) {
    auto it = settings.find(key);
    if (it == settings.end()) continue;
    if (!it->is_boolean()) return Error{std::string("invalid updater settings: \"") + key + "\" is not a boolean"};
    return it->get<bool>();
  }
  return false;
}

// The whole text must be decimal digits fitting in 64 bits: "12a", "-1", " 5" and an overflowing
// value all give nullopt, so a bad Content-Length only loses the announced size.
std::optional<std::uint64_t> parse_length(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// no_proxy wins over an explicit proxy; with neither, the options keep their own proxy defaults.
HttpClientOptions client_options(std::optional<std::chrono::milliseconds> timeout,
                                 const std::optional<std::string>& proxy, bool no_proxy,
                                 const TransportFlags& transport, std::function<bool()> cancelled) {
  HttpClientOptions options;
  options.user_agent = std::string(UPDATER_USER_AGENT);
  options.timeout = timeout;
  if (no_proxy) {
    options.proxy_mode = ProxyMode::None;
  } else if (proxy) {
    options.proxy = proxy;
  }
  // Without the insecure-transport flag every hop, redirects included, is https.
  options.https_only = !transport.insecure_transport;
  options.certificates = transport.accept_invalid_certs ? CertificateCheck::AcceptInvalid : CertificateCheck::Verify;
  options.hostnames = transport.accept_invalid_hostnames ? HostnameCheck::AcceptInvalid : HostnameCheck::Verify;
  options.cancelled = std::move(cancelled);
  return options;
}

bool is_https(std::string_view url) {
  constexpr std::string_view HTTPS = "https://";
  if (url.size() < HTTPS.size()) return false;
  for (std::size_t i = 0; i < HTTPS.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != HTTPS[i]) return false;
  }
  return true;
}

}  // namespace

// A missing "endpoints" gives an empty list, refused later by build; a "pubkey" that is not a
// string is ignored, leaving the key empty; a null "windows" counts as absent.
Result<UpdaterConfig> parse_updater_config(const nlohmann::json& settings) {
  if (!settings.is_object()) return Error{"missing updater settings"};
  UpdaterConfig config;
  if (auto it = settings.find("endpoints"); it != settings.end()) {
    if (!it->is_array()) return Error{"invalid updater settings: \"endpoints\" is not a list"};
    for (const auto& e : *it) {
      if (!e.is_string()) return Error{"invalid updater settings: an endpoint is not a text"};
      config.endpoints.push_back(e.get<std::string>());
    }
  }
  if (auto it = settings.find("pubkey"); it != settings.end() && it->is_string())
    config.pubkey = it->get<std::string>();
  if (auto it = settings.find("windows"); it != settings.end() && !it->is_null()) {
    if (!it->is_object()) return Error{"invalid updater settings: \"windows\" is not an object"};
    WindowsSettings windows;
    if (auto mode = it->find("installMode"); mode != it->end()) {
      // A non-string installMode becomes "" and so fails as unknown; an absent one keeps the
      // Passive default.
      const std::string text = mode->is_string() ? mode->get<std::string>() : "";
      if (text == "basicUi") {
        windows.install_mode = InstallMode::BasicUi;
      } else if (text == "quiet") {
        windows.install_mode = InstallMode::Quiet;
      } else if (text == "passive") {
        windows.install_mode = InstallMode::Passive;
      } else {
        return Error{"invalid updater settings: unknown \"installMode\""};
      }
    }
    if (auto args = it->find("installerArgs"); args != it->end()) {
      if (!args->is_array()) return Error{"invalid updater settings: \"installerArgs\" is not a list"};
      for (const auto& a : *args) {
        if (!a.is_string()) return Error{"invalid updater settings: an installer argument is not a text"};
        windows.installer_args.push_back(a.get<std::string>());
      }
    }
    config.windows = std::move(windows);
  }
  // All three flags are read first; the first error in the order insecure, certificates, hostnames
  // is the one returned.
  auto insecure = flag(settings, INSECURE_KEYS);
  auto certs = flag(settings, INVALID_CERT_KEYS);
  auto hosts = flag(settings, INVALID_HOST_KEYS);
  for (auto* r : {&insecure, &certs, &hosts}) {
    if (!*r) return r->error();
  }
  config.transport = {*insecure, *certs, *hosts};
  return config;
}

HandOver system_hand_over() {
  HandOver h;
  h.launch = [](const Launch& launch) -> Result<void> {
    // Never looked up: a bare name would be found in the working folder.
    if (!launch.program.starts_with('/')) return Error{"the installer's path is not absolute: " + launch.program};
    // argv[0] is the program's path; the pointers point into args, which lives until posix_spawn
    // has returned, and execution needs the closing nullptr.
    std::vector<std::string> args{launch.program};
    args.insert(args.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The installer gets the standard streams and none of our other
    // descriptors, whatever opened them without close-on-exec.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return Error{"cannot start the installer"};
    (void)posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid;
    // posix_spawn reports a program that cannot be executed.
    const int e = posix_spawn(&pid, launch.program.c_str(), &actions, nullptr, argv.data(), environ);
    // Destroyed on both outcomes, before the result is looked at.
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) return Error{"cannot start the installer: " + std::string(std::strerror(e))};
    return ok();
  };
  // fflush(nullptr) writes out every C stdio stream, because _Exit skips atexit handlers, static
  // destructors and stream flushing.
  h.exit = [](int code) {
    std::fflush(nullptr);
    std::_Exit(code);
  };
  h.getenv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  // The error_code overload does not throw; if no temporary folder can be found, "/tmp" is used.
  std::error_code ec;
  h.temp_dir = std::filesystem::temp_directory_path(ec);
  if (ec) h.temp_dir = "/tmp";
  return h;
}

// Example: "windows", "x86_64", "nsis" gives ["windows-x86_64-nsis", "windows-x86_64"]; without a
// bundle kind only "windows-x86_64".
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       const std::optional<std::string>& bundle_type) {
  const std::string base = std::string(target) + "-" + std::string(arch);
  if (!bundle_type) return {base};
  return {base + "-" + *bundle_type, base};
}

std::vector<std::string> UpdateChecker::platform_keys() const {
  // An override target is the only key tried, with no arch or bundle suffix.
  if (target) return {*target};
  return updater::platform_keys(platform_target, arch, bundle_type);
}

UpdateCheckerBuilder::UpdateCheckerBuilder(std::string app_name, support::Version current_version,
                                           UpdaterConfig config) {
  checker_.endpoints = std::move(config.endpoints);
  checker_.pubkey = std::move(config.pubkey);
  checker_.windows = std::move(config.windows);
  checker_.transport = config.transport;
  checker_.app_name = std::move(app_name);
  checker_.current_version = std::move(current_version);
}
UpdateCheckerBuilder& UpdateCheckerBuilder::headers(HeaderMap headers) {
  checker_.headers = std::move(headers);
  return *this;
}
UpdateCheckerBuilder& UpdateCheckerBuilder::target(std::string target) {
  checker_.target = std::move(target);
  return *this;
}
UpdateCheckerBuilder& UpdateCheckerBuilder::program_args(std::vector<std::string> args) {
  checker_.program_args = std::move(args);
  return *this;
}
UpdateCheckerBuilder& UpdateCheckerBuilder::version_comparator(
    std::function<bool(const support::Version&, const support::Version&)> comparator) {
  checker_.version_comparator = std::move(comparator);
  return *this;
}
UpdateCheckerBuilder& UpdateCheckerBuilder::on_before_exit(BeforeExitHook hook) {
  checker_.on_before_exit = std::move(hook);
  return *this;
}
UpdateCheckerBuilder& UpdateCheckerBuilder::on_launch_failed(LaunchFailedHook hook) {
  checker_.on_launch_failed = std::move(hook);
  return *this;
}
UpdateCheckerBuilder& UpdateCheckerBuilder::platform(os::Platform platform) {
  platform_ = platform;
  return *this;
}
UpdateCheckerBuilder& UpdateCheckerBuilder::cancelled(std::function<bool()> cancelled) {
  checker_.cancelled = std::move(cancelled);
  return *this;
}

// Rvalue-qualified: the checker is moved out, so the builder is spent after build. Platform names
// are copied only here, so platform() may be called in any order before it.
Result<UpdateChecker> UpdateCheckerBuilder::build() && {
  if (checker_.endpoints.empty()) return Error{"Updater does not have any endpoints set."};
  checker_.platform_target = std::string(platform_.target);
  checker_.arch = std::string(platform_.arch);
  // The bundle kinds are Windows installers; no other platform has one.
  if (platform_.target == "windows") checker_.bundle_type = bundle_type_of_marker(BUNDLE_TYPE_MARKER);
  return std::move(checker_);
}

Result<std::optional<UpdateInfo>> UpdateChecker::check() const {
  // Every endpoint is checked before any request, so one plain-http endpoint fails the whole check
  // even if an https one before it would answer.
  if (endpoints.empty()) return Error{"Updater does not have any endpoints set."};
  for (const auto& e : endpoints) {
    if (!transport.insecure_transport && !is_https(e)) {
      return Error{"The configured updater endpoint must use a secure protocol like `https`."};
    }
  }
  HeaderMap request_headers = headers;
  // A caller's own Accept header is kept; JSON is asked for only when none was given.
  if (!request_headers.contains("Accept")) request_headers["Accept"] = {"application/json"};
  auto client = HttpClient::build(client_options(timeout, proxy, no_proxy, transport, cancelled));
  if (!client) return client.error();

  // The override target also fills the endpoint's target placeholder and becomes
  // UpdateInfo::target.
  const std::string target_text = target ? *target : platform_target;
  const EndpointValues values{current_version.to_string(), target_text, arch, bundle_type.value_or("unknown")};
  std::optional<nlohmann::json> raw;
  std::optional<UpdateManifest> manifest;
  // Endpoints are tried in order: a transport error ends the check, a non-2xx status moves to the
  // next endpoint, 204 means no update, and the first 2xx answer is used even when it is
  // malformed, which fails the check instead of trying another endpoint.
  for (const auto& endpoint : endpoints) {
    long status = 0;
    std::string body;
    bool too_large = false;
    auto on_head = [&](const HttpResponseHead& head) {
      status = head.status;
      // 204 and the statuses outside 200-299 need no body.
      return status >= 200 && status <= 299 && status != 204;
    };
    auto on_body = [&](std::span<const std::uint8_t> chunk) {
      // The cap counts bytes already kept plus the new chunk, so a body of exactly
      // MAX_MANIFEST_SIZE (16 MiB) is accepted and one byte more stops the transfer.
      if (body.size() + chunk.size() > MAX_MANIFEST_SIZE) {
        too_large = true;
        return false;
      }
      body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      return true;
    };
    const ResponseHandler handler{on_head, on_body};
    auto sent = client->get(fill_endpoint(endpoint, values), request_headers, handler);
    if (!sent) return sent.error();
    if (status == 204) return std::optional<UpdateInfo>{};
    if (status < 200 || status > 299) continue;
    if (too_large) return Error{"the update manifest is too large"};
    // With exceptions off, bad JSON gives a discarded value instead of throwing.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) return Error{"the update manifest is not JSON"};
    auto parsed = parse_manifest(json);
    if (!parsed) return parsed.error();
    raw = std::move(json);
    manifest = std::move(*parsed);
    break;
  }
  // Reached when no endpoint gave a 2xx answer.
  if (!manifest) return Error{"Could not fetch a valid release JSON from the remote"};

  // A custom comparator takes (current, offered) and returns true to offer the update; the default
  // is_newer takes them the other way round, (offered, running).
  const bool offered = version_comparator ? version_comparator(current_version, manifest->version)
                                          : is_newer(manifest->version, current_version);
  if (!offered) return std::optional<UpdateInfo>{};
  auto entry = choose_entry(*manifest, platform_keys());
  if (!entry) return entry.error();
  // The manifest's download URL must be https too, unless insecure transport is allowed.
  if (!transport.insecure_transport && !is_https(entry->url)) {
    return Error{"The update's download URL must use a secure protocol like `https`."};
  }

  UpdateInfo info;
  info.download_url = entry->url;
  info.signature = entry->signature;
  info.version = manifest->version.to_string();
  info.current_version = current_version.to_string();
  info.date = manifest->pub_date;
  info.body = manifest->notes;
  info.target = target_text;
  info.raw_json = std::move(*raw);
  info.headers = headers;
  info.timeout = timeout;
  info.proxy = proxy;
  info.no_proxy = no_proxy;
  info.transport = transport;
  info.pubkey = pubkey;
  // Without Windows settings the UpdateInfo keeps Passive and no installer arguments.
  if (windows) {
    info.install_mode = windows->install_mode;
    info.installer_args = windows->installer_args;
  }
  info.program_args = program_args;
  info.app_name = app_name;
  info.on_before_exit = on_before_exit;
  info.on_launch_failed = on_launch_failed;
  return std::optional<UpdateInfo>{std::move(info)};
}

Result<std::vector<std::uint8_t>> download(const UpdateInfo& update, const ChunkCallback& on_chunk,
                                           const FinishedCallback& on_finished, const std::function<bool()>& cancelled,
                                           std::uint64_t max_size) {
  HeaderMap headers = update.headers;
  // As in check, a caller's Accept header is kept.
  if (!headers.contains("Accept")) headers["Accept"] = {"application/octet-stream"};
  auto client =
      HttpClient::build(client_options(update.timeout, update.proxy, update.no_proxy, update.transport, cancelled));
  if (!client) return client.error();

  std::vector<std::uint8_t> buffer;
  std::optional<std::uint64_t> content_length;
  std::optional<Error> failure;
  // A status outside 200-299 or an announced length above max_size stops the transfer before any
  // body byte is kept.
  auto on_head = [&](const HttpResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      failure = Error{"Download request failed with status: " + status_text(head.status)};
      return false;
    }
    content_length = parse_length(head.header("Content-Length"));
    if (content_length && *content_length > max_size) {
      failure = Error{"the installer is too large"};
      return false;
    }
    // Nothing is reserved for the announced size: the buffer grows with
    // what arrives, so a length that is a lie costs nothing.
    return true;
  };
  auto on_body = [&](std::span<const std::uint8_t> chunk) {
    // Counted on the bytes that actually arrive, since Content-Length may be missing or wrong;
    // exactly max_size bytes are accepted.
    if (buffer.size() + chunk.size() > max_size) {
      failure = Error{"the installer is too large"};
      return false;
    }
    // Called before the chunk is stored, with its size and the announced length, which is nullopt
    // when the header was absent or unparsable.
    if (on_chunk) on_chunk(chunk.size(), content_length);
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    return true;
  };
  const ResponseHandler handler{on_head, on_body};
  auto sent = client->get(update.download_url, headers, handler);
  // Checked before sent, so the refusal set in the callbacks is reported instead of whatever the
  // client says about the stopped transfer.
  if (failure) return *failure;
  if (!sent) return sent.error();
  // Any end other than Complete, such as cancellation, is an error, and on_finished runs only
  // after a complete transfer.
  if (*sent != TransferEnd::Complete) return Error{"the download was stopped"};
  if (on_finished) on_finished();
  return buffer;
}

// The signature comes from the manifest entry and the public key from the updater settings.
Result<void> verify(const UpdateInfo& update, std::span<const std::uint8_t> bytes) {
  return verify_minisign(bytes, update.signature, update.pubkey);
}

namespace {

// What the hand-over will start: the payload itself or the archive's entry.
struct InstallerChoice {
  PayloadKind kind;
  std::optional<std::string> archive_entry;  // set on systems that choose before extracting
};

// Decided before anything is written: an installer the system cannot start
// is refused here.
Result<InstallerChoice> choose_installer(std::span<const std::uint8_t> bytes, std::string_view target) {
  // The kind is checked against the hand-over's system, not against the update's target.
  auto kind = classify_payload(bytes);
  if (!kind) return kind.error();
  if (*kind == PayloadKind::Zip) {
    // Windows picks by extension once the archive is extracted.
    if (target == "windows") return InstallerChoice{PayloadKind::Zip, std::nullopt};
    auto entry = find_archive_installer(bytes);
    if (!entry) return entry.error();
    if (!can_start(entry->kind, target)) {
      return Error{"the archive's installer cannot be started on this system: " + std::string(entry->name)};
    }
    return InstallerChoice{entry->kind, std::move(entry->name)};
  }
  if (!can_start(*kind, target)) {
    return Error{"an installer of kind " + std::string(payload_kind_name(*kind)) + " cannot be started on this system"};
  }
  return InstallerChoice{*kind, std::nullopt};
}

// The installer's path in the new folder, written or extracted.
Result<PickedInstaller> put_installer(const InstallerChoice& choice, std::span<const std::uint8_t> bytes,
                                      const std::filesystem::path& folder, const UpdateInfo& update) {
  // True for a Zip left to Windows and for an archive whose entry was already chosen, even though
  // that entry's kind is not Zip.
  const bool archive = choice.kind == PayloadKind::Zip || choice.archive_entry;
  if (!archive) {
    auto path = folder / installer_file_name(update.app_name, update.version, choice.kind);
    if (auto r = write_file(path, bytes); !r) return r.error();
    return PickedInstaller{path, choice.kind};
  }
  if (auto r = extract_zip(bytes, folder); !r) return r.error();
  // Without a chosen entry, this is the Windows case, and the installer is picked from the
  // extracted files.
  if (!choice.archive_entry) return pick_installer(folder);
  auto path = folder / *choice.archive_entry;
  std::error_code ec;
  // symlink_status does not follow links, so an entry that is a symbolic link or missing is
  // refused; an error in ec also reads as not a regular file.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
    return Error{"binary for the current target not found in the archive"};
  }
  // Started from here: executable for the user only, whatever the archive said.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
  if (ec) return Error{"cannot make the installer executable: " + ec.message()};
  return PickedInstaller{path, choice.kind};
}

}  // namespace

Result<void> install(const UpdateInfo& update, std::span<const std::uint8_t> bytes, const HandOver& hand_over) {
  auto choice = choose_installer(bytes, hand_over.target);
  if (!choice) return choice.error();
  // The folder is made only after the choice succeeded, so a refused installer leaves nothing on
  // disk.
  auto folder = make_update_folder(hand_over.temp_dir, update.app_name, update.version, hand_over.draw_name);
  if (!folder) return folder.error();
  auto installer = put_installer(*choice, bytes, *folder, update);
  if (!installer) return installer.error();

  std::vector<std::string> program_args;
  // The first program argument is dropped: {"/app", "--x"} passes {"--x"}, and one or no argument
  // passes none.
  if (update.program_args.size() > 1) {
    program_args.assign(update.program_args.begin() + 1, update.program_args.end());
  }
  const auto system_root = hand_over.getenv ? hand_over.getenv("SYSTEMROOT") : std::nullopt;
  auto launch = installer_launch(installer->kind, installer->path, update.install_mode, program_args,
                                 update.installer_args, system_root);
  if (!launch) return launch.error();

  // The hook runs only when the pointer is set and holds a callable.
  if (update.on_before_exit && *update.on_before_exit) (*update.on_before_exit)();
  if (auto started = hand_over.launch(*launch); !started) {
    // Nothing was started: the program goes on as it was.
    if (update.on_launch_failed && *update.on_launch_failed) (*update.on_launch_failed)();
    return started;
  }
  // Exits only after a successful launch; ok is returned only if this exit function returns.
  hand_over.exit(0);
  return ok();
}

}  // namespace velmo::updater
