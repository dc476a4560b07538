// Fuzz target of what an update server controls: the manifest's JSON and the
// downloaded payload. Properties: any manifest bytes give a manifest or an
// error; any payload is classified or refused, and extracting it as an
// archive never leaves a file outside the folder it was given, nor a link;
// the installer picked from an archive is one of its top-level files.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "velmo/updater/installer.h"
#include "velmo/updater/manifest.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto json = nlohmann::json::parse(text, nullptr, false); !json.is_discarded()) {
    if (auto manifest = velmo::updater::parse_manifest(json)) {
      (void)velmo::updater::choose_entry(*manifest, {"windows-x86_64-nsis", "windows-x86_64"});
    }
  }

  const std::span<const std::uint8_t> payload(data, size);
  auto kind = velmo::updater::classify_payload(payload);
  if (!kind || *kind != velmo::updater::PayloadKind::Zip) return 0;
  // The installer chosen inside an archive is a top-level file and an
  // installer itself, never another archive.
  if (auto found = velmo::updater::find_archive_installer(payload)) {
    if (found->name.empty() || found->name.find('/') != std::string::npos ||
        found->kind == velmo::updater::PayloadKind::Zip) {
      std::fprintf(stderr, "archive's installer: %s\n", found->name.c_str());
      std::abort();
    }
  }
  static const fs::path ROOT = [] {
    char path[] = "/tmp/update_payload_fuzz_XXXXXX";
    return fs::path(mkdtemp(path));
  }();
  const fs::path folder = ROOT / "new";
  fs::remove_all(ROOT / "new");
  fs::create_directory(folder);
  (void)velmo::updater::extract_zip(payload, folder, {.max_entries = 64, .max_total_size = 1 << 20});
  for (auto& e : fs::recursive_directory_iterator(ROOT)) {
    const auto relative = fs::relative(e.path(), ROOT).string();
    if ((relative != "new" && !relative.starts_with("new/")) || fs::is_symlink(e.symlink_status())) {
      std::fprintf(stderr, "archive wrote %s\n", relative.c_str());
      std::abort();
    }
  }
  return 0;
}
