/*
 * Parses, prints and orders semantic versions. parse first splits off the build after the first
 * '+', then the pre-release after the first '-' of the rest, then requires three numeric parts.
 * compare orders versions by major, minor and patch, then by pre-release. compare_with_build
 * breaks ties by the build metadata as well.
 */
#include "velmo/support/semver.h"

#include <charconv>
#include <vector>

namespace velmo::support {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A number past the uint64 range, such as 18446744073709551616, makes from_chars fail.
std::optional<std::uint64_t> numeric(std::string_view s) {
  // No leading zeros, as semver requires of numeric parts.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty pieces are kept, so "1..2" gives "1", "", "2", and "" gives one empty piece;
// valid_identifiers relies on this to refuse empty identifiers.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t i = s.find(sep, start);
    out.push_back(s.substr(start, i == std::string_view::npos ? std::string_view::npos : i - start));
    if (i == std::string_view::npos) break;
    start = i + 1;
  }
  return out;
}

bool valid_identifiers(std::string_view s, bool numeric_rule) {
  for (auto id : split(s, '.')) {
    if (id.empty()) return false;
    for (char c : id)
      if (!is_identifier_char(c)) return false;
    // Leading zeros are refused only when numeric_rule is set, as for the pre-release; build
    // identifiers such as "001" pass.
    if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  Version v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    // A second '+' lands in the build and fails its check.
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    // Dashes after the first stay in the pre-release: "1.0.0-rc-1" gives "rc-1".
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  auto ma = numeric(parts[0]), mi = numeric(parts[1]), pa = numeric(parts[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

namespace {

// One zero is kept, so "000" becomes "0".
std::string_view without_leading_zeros(std::string_view s) {
  while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
  return s;
}

// Dot-separated identifiers: numeric ones numerically and below alphanumeric
// ones; a longer list wins when all earlier identifiers are equal.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  auto x = split(a, '.'), y = split(b, '.');
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    bool xn = is_digits(x[i]), yn = is_digits(y[i]);
    if (xn && yn) {
      // Compare numerically without overflow: longer digit strings are larger.
      auto xd = without_leading_zeros(x[i]), yd = without_leading_zeros(y[i]);
      // "10" against "9": two digits against one, so greater.
      if (auto c = xd.size() <=> yd.size(); c != 0) return c;
      if (auto c = xd.compare(yd) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x[i].compare(y[i]) <=> 0; c != 0) {
      return c;
    }
  }
  // "alpha" ranks below "alpha.1".
  return x.size() <=> y.size();
}

}  // namespace

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without a pre-release ranks above one with.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering compare_with_build(const Version& a, const Version& b) {
  if (auto c = compare(a, b); c != 0) return c;
  // Reversed operands: a version with a build ranks above the same one without, unlike a
  // pre-release.
  if (a.build.empty() || b.build.empty()) return b.build.empty() <=> a.build.empty();
  return compare_identifiers(a.build, b.build);
}

}  // namespace velmo::support
