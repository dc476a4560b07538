/*
 * Identifies a downloaded update by its leading bytes, builds the command line that starts it on
 * each platform, and prepares the files it runs from. A ZIP download is opened in memory through
 * libzip; checked_entries validates every entry's name, type and declared size before extract_zip
 * or find_archive_installer touches anything, and extract_file then refuses to write more than was
 * declared. make_update_folder creates a fresh private folder. write_file or extract_zip fills it,
 * and installer_launch picks the NSIS, MSI or plain-executable form of the Launch for what was
 * found. The launch helpers only build strings and start nothing themselves.
 */
#include "velmo/updater/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "velmo/support/unique_fd.h"

namespace velmo::updater {
namespace {

// False for data shorter than the prefix, so a short or empty download simply matches nothing.
bool starts_with_bytes(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

void append_backslashes(std::string& out, std::size_t count) {
  out.append(count, '\\');
}

// Single blanks between parts and none at either end: {"a", "b c"} gives "a b c", and an empty
// vector gives "".
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// zip_discard closes without writing anything back, which suits an archive opened read-only.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

// The archive read in place from the bytes, which must outlive it.
Result<Archive> open_archive(std::span<const std::uint8_t> data) {
  // The error struct is only used to let libzip report failures; every path through here finalises
  // it.
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return Error{"invalid archive"};
  }
  Archive archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  zip_error_fini(&error);
  // The source is freed here only when opening failed; on success the archive owns it and frees it
  // on discard.
  if (!archive) {
    zip_source_free(source);
    return Error{"invalid archive"};
  }
  return archive;
}

// A name that stays inside the folder: relative, no "..", no drive or
// backslash forms that another system would read as a path of its own.
bool safe_entry_name(std::string_view name) {
  // The checks run on the raw bytes, so a NUL inside the name, a colon or any backslash rejects
  // it.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return false;
  }
  // A trailing "/" marks a folder; every part must be a plain name.
  if (name.back() == '/') name.remove_suffix(1);
  while (true) {
    auto end = name.find('/');
    auto part = name.substr(0, end);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }
  return true;
}

// Loops until every byte is out, because write may take only part of the buffer or be interrupted
// before writing anything.
Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    auto n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{std::string("cannot write the installer: ") + std::strerror(errno)};
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return ok();
}

}  // namespace

Result<PayloadKind> classify_payload(std::span<const std::uint8_t> data) {
  // Several ZIP prefixes are accepted; they are tried before the other kinds, so a download that
  // matches one of them is always Zip.
  if (starts_with_bytes(data, {0x50, 0x4B, 0x03, 0x04}) || starts_with_bytes(data, {0x50, 0x4B, 0x05, 0x06}) ||
      starts_with_bytes(data, {0x50, 0x4B, 0x07, 0x08}) ||
      starts_with_bytes(data, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
    return PayloadKind::Zip;
  }
  if (starts_with_bytes(data, {0x4D, 0x5A})) return PayloadKind::Nsis;
  if (starts_with_bytes(data, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PayloadKind::Msi;
  // Any file starting with "#!" counts as an executable, whatever interpreter it names.
  if (starts_with_bytes(data, {0x7F, 'E', 'L', 'F'}) || starts_with_bytes(data, {'#', '!'})) {
    return PayloadKind::Executable;
  }
  return Error{"invalid updater binary format"};
}

std::string_view payload_kind_name(PayloadKind kind) {
  switch (kind) {
    case PayloadKind::Zip:
      return "zip";
    case PayloadKind::Nsis:
      return "nsis";
    case PayloadKind::Msi:
      return "msi";
    case PayloadKind::Executable:
      return "executable";
  }
  // Reached only for a value outside the four enumerators.
  return "unknown";
}

bool can_start(PayloadKind kind, std::string_view target) {
  // A Zip is never startable: on "windows" only Nsis and Msi pass, and on every other target only
  // Executable.
  if (target == "windows") return kind == PayloadKind::Nsis || kind == PayloadKind::Msi;
  return kind == PayloadKind::Executable;
}

std::string nsis_escape(std::string_view argument) {
  // Quotes are added only for an empty argument or one holding a blank, tab or slash.
  const bool quote = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  // Backslashes are held back until the next character decides how many to write, since their
  // meaning depends on whether a quote follows.
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // The run before a quote is doubled and the quote itself escaped, so
      // that the installer reads the quote as part of the argument.
      append_backslashes(out, backslashes * 2 + 1);
    } else {
      append_backslashes(out, backslashes);
    }
    backslashes = 0;
    out += c;
  }
  if (quote) {
    append_backslashes(out, backslashes * 2);
    out += '"';
  } else {
    append_backslashes(out, backslashes);
  }
  return out;
}

std::string msi_escape(std::string_view argument) {
  // An empty argument becomes four quote characters.
  if (argument.empty()) return "\"\"\"\"";
  // An argument with no blank and no quote passes unchanged.
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string escaped;
  for (char c : argument) {
    if (c == '"') {
      // Each quote becomes four quotes, doubling it for both the LAUNCHAPPARGS value and the
      // command line around it.
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  // An option shaped like -NAME=value keeps its name bare and wraps only the value: "-X=a b"
  // becomes -X=""a b"", while "a b" becomes ""a b"".
  if (escaped.starts_with('-')) {
    if (auto eq = escaped.find('='); eq != std::string::npos) {
      return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
    }
  }
  return "\"\"" + escaped + "\"\"";
}

std::string Launch::parameters() const {
  return join(arguments);
}

namespace {

// The installer's own arguments: the mode, "/UPDATE", "/ARGS", the program's
// arguments (each passed through `escape`), the configured ones.
template <typename Escape>
Launch direct_launch(const std::filesystem::path& installer, InstallMode mode,
                     const std::vector<std::string>& program_arguments, const std::vector<std::string>& installer_args,
                     Escape escape) {
  Launch launch{installer.string(), {}};
  auto& a = launch.arguments;
  switch (mode) {
    case InstallMode::Passive:
      a.insert(a.end(), {"/P", "/R"});
      break;
    case InstallMode::Quiet:
      a.insert(a.end(), {"/S", "/R"});
      break;
    case InstallMode::BasicUi:
      break;
  }
  a.insert(a.end(), {"/UPDATE", "/ARGS"});
  for (const auto& arg : program_arguments) a.push_back(escape(arg));
  a.insert(a.end(), installer_args.begin(), installer_args.end());
  return launch;
}

}  // namespace

Launch nsis_launch(const std::filesystem::path& installer, InstallMode mode,
                   const std::vector<std::string>& program_arguments, const std::vector<std::string>& installer_args) {
  return direct_launch(installer, mode, program_arguments, installer_args,
                       [](const std::string& arg) { return nsis_escape(arg); });
}

Launch executable_launch(const std::filesystem::path& installer, InstallMode mode,
                         const std::vector<std::string>& program_arguments,
                         const std::vector<std::string>& installer_args) {
  // Executable arguments go over as a list, so they are passed through unchanged.
  return direct_launch(installer, mode, program_arguments, installer_args, [](const std::string& arg) { return arg; });
}

bool is_absolute_windows_path(std::string_view path) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // The drive form needs the backslash: "C:\" passes, while "C:" and "C:dir" fail.
  if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && path[2] == '\\') return true;
  // "\\server\share": a server name and a share name, both present.
  if (!path.starts_with("\\\\")) return false;
  const auto rest = path.substr(2);
  const auto slash = rest.find('\\');
  // The server and the share must both be non-empty, and the share must not begin with another
  // backslash. "\\srv\share" passes; "\\\share", "\\srv\" and "\\srv\\x" fail.
  return slash != std::string_view::npos && slash > 0 && slash + 1 < rest.size() && rest[slash + 1] != '\\';
}

Result<Launch> msi_launch(const std::filesystem::path& package, InstallMode mode,
                          const std::vector<std::string>& program_arguments,
                          const std::vector<std::string>& installer_args,
                          const std::optional<std::string>& system_root) {
  // A bare "msiexec.exe" would be looked up where the program was started:
  // a file of that name planted there would run instead.
  if (!system_root || !is_absolute_windows_path(*system_root)) {
    return Error{"SYSTEMROOT is not an absolute path: msiexec cannot be found"};
  }
  Launch launch{*system_root + "\\System32\\msiexec.exe", {}};
  auto& a = launch.arguments;
  a.push_back("/i");
  // The package path is wrapped in quotes as one argument, so a path with blanks stays whole.
  a.push_back("\"" + package.string() + "\"");
  switch (mode) {
    case InstallMode::BasicUi:
      a.push_back("/qb+");
      break;
    case InstallMode::Quiet:
      a.push_back("/quiet");
      break;
    case InstallMode::Passive:
      a.push_back("/passive");
      break;
  }
  a.push_back("/promptrestart");
  a.insert(a.end(), installer_args.begin(), installer_args.end());
  // The configured installer_args come before these two properties, and the properties are always
  // last.
  a.push_back("AUTOLAUNCHAPP=True");
  std::vector<std::string> escaped;
  escaped.reserve(program_arguments.size());
  for (const auto& arg : program_arguments) escaped.push_back(msi_escape(arg));
  // The escaped program arguments are joined and wrapped in one more pair of quotes. Arguments {"a
  // b"} give LAUNCHAPPARGS="""a b""", and no arguments give LAUNCHAPPARGS="".
  a.push_back("LAUNCHAPPARGS=\"" + join(escaped) + "\"");
  return launch;
}

Result<Launch> installer_launch(PayloadKind kind, const std::filesystem::path& installer, InstallMode mode,
                                const std::vector<std::string>& program_arguments,
                                const std::vector<std::string>& installer_args,
                                const std::optional<std::string>& system_root) {
  switch (kind) {
    case PayloadKind::Nsis:
      return nsis_launch(installer, mode, program_arguments, installer_args);
    case PayloadKind::Msi:
      return msi_launch(installer, mode, program_arguments, installer_args, system_root);
    case PayloadKind::Executable:
      return executable_launch(installer, mode, program_arguments, installer_args);
    case PayloadKind::Zip:
      break;
  }
  // Zip falls out of the switch into this error; an archive's inner installer must be found and
  // launched instead.
  return Error{"an archive is not started itself"};
}

std::string random_name_suffix() {
  static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once per thread, so concurrent callers never share engine state.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, ALPHABET.size() - 1);
  std::string out;
  // Six draws from the 62-character alphabet.
  for (int i = 0; i < 6; ++i) out += ALPHABET[pick(engine)];
  return out;
}

Result<std::filesystem::path> make_update_folder(const std::filesystem::path& parent, std::string_view product,
                                                 std::string_view version, const RandomNameSource& draw) {
  std::error_code ec;
  // The folder is made absolute first, so the returned path does not depend on the working
  // directory changing later.
  auto base = std::filesystem::absolute(parent, ec);
  if (ec) return Error{"cannot find the temporary folder: " + ec.message()};
  const std::string prefix = std::string(product) + "-" + std::string(version) + "-updater-";
  for (std::size_t attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
    auto path = base / (prefix + draw());
    // mkdir fails on any existing name, links included: the folder is always new.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    // Only a name clash leads to another draw; any other mkdir failure ends the attempt at once.
    if (errno != EEXIST) return Error{"cannot make the temporary folder: " + std::string(std::strerror(errno))};
  }
  return Error{"too many temporary files exist"};
}

std::string installer_file_name(std::string_view product, std::string_view version, PayloadKind kind) {
  // Zip and Executable get no extension.
  const char* extension = kind == PayloadKind::Msi ? ".msi" : kind == PayloadKind::Nsis ? ".exe" : "";
  return std::string(product) + "-" + std::string(version) + "-installer" + extension;
}

Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  // Executable for the user only: the installer is started from here.
  const support::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!file) return Error{"cannot write the installer: " + std::string(std::strerror(errno))};
  return write_all(file.get(), data.data(), data.size());
}

namespace {

// size is the uncompressed size the archive declares; extract_file holds the real data to it.
struct ArchiveEntry {
  zip_uint64_t index;
  std::string name;
  bool directory;
  bool executable;
  zip_uint64_t size;
};

// One entry, checked: a plain file or folder whose name stays inside.
Result<ArchiveEntry> checked_entry(zip_t* archive, zip_uint64_t index) {
  zip_stat_t st;
  if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
    return Error{"invalid archive entry"};
  }
  std::string name(st.name);
  if (!safe_entry_name(name)) return Error{"archive entry outside the folder: " + name};
  zip_uint8_t opsys;
  zip_uint32_t attributes;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) {
    return Error{"invalid archive entry"};
  }
  mode_t mode = 0;
  if (opsys == ZIP_OPSYS_UNIX) {
    // Unix entries carry their mode in the upper 16 bits of the external attributes.
    mode = static_cast<mode_t>(attributes >> 16);
    const auto type = mode & S_IFMT;
    // A type of 0 (no type recorded) is allowed; links, devices and every other type are refused.
    if (type != 0 && type != S_IFREG && type != S_IFDIR) return Error{"archive entry is not a plain file: " + name};
  }
  // Entries from other systems keep a mode of 0, so they are never marked executable.
  const bool directory = name.back() == '/';
  return ArchiveEntry{index, std::move(name), directory, (mode & S_IXUSR) != 0, st.size};
}

// Every entry checked before anything is written, within the limits.
Result<std::vector<ArchiveEntry>> checked_entries(zip_t* archive, const ZipLimits& limits) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  // A negative count, which libzip returns on failure, is refused the same way as too many
  // entries.
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries) return Error{"archive has too many entries"};
  std::vector<ArchiveEntry> entries;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    auto entry = checked_entry(archive, i);
    if (!entry) return entry.error();
    // Declared sizes are summed, so the limit is checked before anything is extracted.
    // extract_file keeps each entry to its declared size, so the declared total also bounds the
    // bytes actually written.
    total += entry->size;
    if (total > limits.max_total_size) return Error{"archive too large"};
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// Writes one file entry as a new file; never more than it declared.
Result<void> extract_file(zip_t* archive, const ArchiveEntry& e, const std::filesystem::path& target,
                          std::vector<char>& buffer) {
  std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive, e.index, 0));
  if (!in) return Error{"cannot read archive entry: " + e.name};
  // O_EXCL: a name met twice or a link planted meanwhile is never followed.
  const support::UniqueFd out(
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, e.executable ? 0700 : 0600));
  if (!out) return Error{"cannot extract " + e.name + ": " + std::strerror(errno)};
  zip_uint64_t written = 0;
  while (true) {
    const auto n = zip_fread(in.get(), buffer.data(), buffer.size());
    if (n < 0) return Error{"cannot read archive entry: " + e.name};
    if (n == 0) return ok();
    written += static_cast<zip_uint64_t>(n);
    // The check runs after each read, so at most one buffer beyond the declared size is read, and
    // none of it is written.
    if (written > e.size) return Error{"archive entry larger than declared: " + e.name};
    if (auto r =
            write_all(out.get(), reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(n));
        !r) {
      return r;
    }
  }
}

}  // namespace

Result<void> extract_zip(std::span<const std::uint8_t> data, const std::filesystem::path& folder,
                         const ZipLimits& limits) {
  auto archive = open_archive(data);
  if (!archive) return archive.error();
  auto entries = checked_entries(archive->get(), limits);
  if (!entries) return entries.error();

  // One 64 KiB buffer is reused for every entry.
  std::vector<char> buffer(1 << 16);
  for (const auto& e : *entries) {
    const auto target = folder / e.name;
    std::error_code ec;
    // The parent is created even when the archive has no entry for the folder itself, so "a/b/c"
    // extracts on its own.
    std::filesystem::create_directories(e.directory ? target : target.parent_path(), ec);
    if (ec) return Error{"cannot extract the archive: " + ec.message()};
    if (e.directory) continue;
    if (auto r = extract_file(archive->get(), e, target, buffer); !r) return r;
  }
  return ok();
}

Result<PickedInstaller> pick_installer(const std::filesystem::path& folder) {
  std::error_code ec;
  // An error while listing ends the loop and leads to the not-found error.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    // Entries whose type cannot be read are skipped.
    if (!it->is_regular_file(ec)) continue;
    // The extension comparison is case-sensitive: ".EXE" does not match.
    if (path.extension() == ".exe") return PickedInstaller{path, PayloadKind::Nsis};
    if (path.extension() == ".msi") return PickedInstaller{path, PayloadKind::Msi};
  }
  return Error{"binary for the current target not found in the archive"};
}

Result<ArchiveInstaller> find_archive_installer(std::span<const std::uint8_t> data) {
  auto archive = open_archive(data);
  if (!archive) return archive.error();
  // The whole archive is checked here, before anything is written: an archive
  // the extraction would refuse is refused now.
  auto entries = checked_entries(archive->get(), ZipLimits{});
  if (!entries) return entries.error();
  for (const auto& e : *entries) {
    // Top-level files only.
    if (e.directory || e.name.find('/') != std::string::npos) continue;
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive->get(), e.index, 0));
    if (!in) return Error{"cannot read archive entry: " + e.name};
    // Eight bytes cover the longest prefix classify_payload tests; a shorter file is classified on
    // what it has.
    std::uint8_t head[8] = {};
    zip_uint64_t got = 0;
    while (got < sizeof head) {
      const auto n = zip_fread(in.get(), head + got, sizeof head - got);
      if (n < 0) return Error{"cannot read archive entry: " + e.name};
      if (n == 0) break;
      got += static_cast<zip_uint64_t>(n);
    }
    auto kind = classify_payload(std::span<const std::uint8_t>(head, static_cast<std::size_t>(got)));
    // Entries that classify as nothing are skipped, and so is a nested archive.
    if (kind && *kind != PayloadKind::Zip) return ArchiveInstaller{e.name, *kind};
  }
  return Error{"binary for the current target not found in the archive"};
}

}  // namespace velmo::updater
