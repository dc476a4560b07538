/*
 * Finds embedded assets by exact path with a linear scan, and gathers CSP hashes: first the global
 * ones, then those listed for the given HTML path.
 */
#include "velmo/core/context.h"

namespace velmo {

std::optional<std::span<const unsigned char>> AssetStore::get(std::string_view path) const {
  for (const auto& f : files_)
    if (f.path == path) return f.bytes;
  return std::nullopt;
}

std::vector<std::string_view> AssetStore::csp_hashes(std::string_view html_path) const {
  std::vector<std::string_view> out(global_hashes_.begin(), global_hashes_.end());
  for (const auto& p : per_file_hashes_)
    if (p.path == html_path) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  return out;
}

}  // namespace velmo
