// Semantic versions (https://semver.org/ 2.0.0): parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::support {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, empty when none
  std::string build;  // ignored for precedence

  static std::optional<Version> parse(std::string_view text);
  std::string to_string() const;
};

// Precedence as semver defines it: build metadata plays no part.
std::strong_ordering compare(const Version& a, const Version& b);
// Precedence, then build metadata as a last key: a version without build
// metadata ranks below the same version with it; identifiers compare as for
// pre-release. This is the order the updater offers releases by.
std::strong_ordering compare_with_build(const Version& a, const Version& b);
inline bool operator==(const Version& a, const Version& b) {
  return compare(a, b) == 0;
}
inline bool operator<(const Version& a, const Version& b) {
  return compare(a, b) < 0;
}
inline bool operator>(const Version& a, const Version& b) {
  return compare(a, b) > 0;
}

}  // namespace velmo::support
