// The hand-over to a downloaded installer: what kind it is, where it is
// written, and the command line it is started with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmo/support/result.h"

namespace velmo::updater {

// Executable: a program this system starts itself (an ELF file or a script
// beginning with "#!").
enum class PayloadKind { Zip, Nsis, Msi, Executable };
enum class InstallMode { BasicUi, Quiet, Passive };

// By the first bytes of the download.
Result<PayloadKind> classify_payload(std::span<const std::uint8_t> data);
// "zip", "nsis", "msi", "executable".
std::string_view payload_kind_name(PayloadKind kind);

// Whether an installer of that kind can be started on the target ("windows"
// starts NSIS installers and MSI packages; the others, executables only).
bool can_start(PayloadKind kind, std::string_view target);

std::string nsis_escape(std::string_view argument);
std::string msi_escape(std::string_view argument);

struct Launch {
  std::string program;
  std::vector<std::string> arguments;
  // The arguments joined by single blanks, as Windows passes them.
  std::string parameters() const;
};

// program_arguments: the running program's arguments after the program itself.
// The Windows forms quote each argument for the installer's own parser.
Launch nsis_launch(const std::filesystem::path& installer, InstallMode mode,
                   const std::vector<std::string>& program_arguments, const std::vector<std::string>& installer_args);
// system_root: the value of SYSTEMROOT, if set. msiexec is only ever started
// by an absolute path: without an absolute SYSTEMROOT there is no launch.
Result<Launch> msi_launch(const std::filesystem::path& package, InstallMode mode,
                          const std::vector<std::string>& program_arguments,
                          const std::vector<std::string>& installer_args,
                          const std::optional<std::string>& system_root);
// An executable started directly: the arguments go over as a list, unquoted.
Launch executable_launch(const std::filesystem::path& installer, InstallMode mode,
                         const std::vector<std::string>& program_arguments,
                         const std::vector<std::string>& installer_args);
// The launch for an installer of that kind (not a ZIP archive).
Result<Launch> installer_launch(PayloadKind kind, const std::filesystem::path& installer, InstallMode mode,
                                const std::vector<std::string>& program_arguments,
                                const std::vector<std::string>& installer_args,
                                const std::optional<std::string>& system_root);

// A drive path (a letter, ":" and a backslash) or a UNC path (two backslashes, server, share).
bool is_absolute_windows_path(std::string_view path);

// Draws the six random characters of a temporary folder name.
using RandomNameSource = std::function<std::string()>;
std::string random_name_suffix();

constexpr std::size_t TEMP_NAME_ATTEMPTS = 65536;

// A new folder "<product>-<version>-updater-XXXXXX" in parent, private to the
// user; a name that exists is drawn again, at most TEMP_NAME_ATTEMPTS times.
Result<std::filesystem::path> make_update_folder(const std::filesystem::path& parent, std::string_view product,
                                                 std::string_view version, const RandomNameSource& draw);

// "<product>-<version>-installer.exe" or ".msi"; an executable has no
// extension.
std::string installer_file_name(std::string_view product, std::string_view version, PayloadKind kind);

// Limits that keep a hostile archive from filling the disk.
struct ZipLimits {
  std::uint64_t max_entries = 10000;
  std::uint64_t max_total_size = std::uint64_t{4} << 30;
};

// Checks every entry first (no absolute paths, no "..", no links, no entry
// outside folder), then extracts into folder, which must exist and be empty.
Result<void> extract_zip(std::span<const std::uint8_t> data, const std::filesystem::path& folder,
                         const ZipLimits& limits = {});

struct PickedInstaller {
  std::filesystem::path path;
  PayloadKind kind;
};
// The first top-level entry, in the file system's listing order, whose
// extension is exactly "exe" or "msi".
Result<PickedInstaller> pick_installer(const std::filesystem::path& folder);

struct ArchiveInstaller {
  std::string name;  // the top-level entry's name
  PayloadKind kind;
};
// Read from the archive before anything is written: the first top-level file,
// in the archive's order, whose first bytes make it an installer of any kind.
Result<ArchiveInstaller> find_archive_installer(std::span<const std::uint8_t> data);

// Writes the bytes to a new file in folder (creating or replacing it).
Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data);

}  // namespace velmo::updater
