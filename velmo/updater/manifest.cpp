/*
 * Turns an update server's JSON reply into an UpdateManifest and answers questions about it.
 * parse_manifest validates the version (read from "version", else "name"), the optional text
 * fields, the RFC 3339 pub_date and any "platforms" map, and fails on the first bad field.
 * choose_entry then picks the download either from that map, by the caller's keys in order, or
 * from the top-level url and signature. fill_endpoint builds the request URL by substituting
 * placeholders, percent-encoding only the current version.
 */
#include "velmo/updater/manifest.h"

namespace velmo::updater {
namespace {

Result<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  // A missing key and an explicit null both give an empty value; any other non-string is an error.
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return Error{std::string("invalid manifest: \"") + key + "\" is not a text"};
  return std::optional<std::string>{it->get<std::string>()};
}

// False when the span runs past the text. For example, digits("12:61", 3, 2, 59) reads 61 and
// fails the maximum.
bool digits(std::string_view text, std::size_t at, std::size_t count, int max) {
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return value <= max;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains the pattern
  // is not replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

Result<UpdateManifest> parse_manifest(const nlohmann::json& json) {
  if (!json.is_object()) return Error{"invalid manifest: not an object"};
  auto version = json.find("version");
  if (version == json.end()) version = json.find("name");
  // A "version" key that is present but not a string is an error; "name" is only used when
  // "version" is absent.
  if (version == json.end() || !version->is_string()) return Error{"invalid manifest: missing \"version\""};
  std::string_view text = version->get_ref<const std::string&>();
  while (text.starts_with('v')) text.remove_prefix(1);
  auto parsed = support::Version::parse(text);
  if (!parsed) return Error{"invalid manifest: \"version\" is not a semantic version"};

  UpdateManifest manifest;
  manifest.version = std::move(*parsed);
  for (auto [key, slot] : {std::pair{"notes", &manifest.notes}, std::pair{"pub_date", &manifest.pub_date},
                           std::pair{"url", &manifest.url}, std::pair{"signature", &manifest.signature}}) {
    auto value = optional_text(json, key);
    if (!value) return value.error();
    *slot = std::move(*value);
  }
  if (manifest.pub_date && !is_rfc3339_date_time(*manifest.pub_date)) {
    return Error{"invalid manifest: \"pub_date\" is not an RFC 3339 date and time"};
  }
  if (auto platforms = json.find("platforms"); platforms != json.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return Error{"invalid manifest: \"platforms\" is not an object"};
    std::map<std::string, ManifestPlatformEntry> entries;
    for (const auto& [key, entry] : platforms->items()) {
      auto url = entry.is_object() ? entry.find("url") : entry.end();
      auto signature = entry.is_object() ? entry.find("signature") : entry.end();
      // Any malformed platform entry fails the whole manifest, not just that entry.
      if (!entry.is_object() || url == entry.end() || !url->is_string() || signature == entry.end() ||
          !signature->is_string()) {
        return Error{"invalid manifest: platform `" + key + "` needs \"url\" and \"signature\""};
      }
      entries.emplace(key, ManifestPlatformEntry{url->get<std::string>(), signature->get<std::string>()});
    }
    manifest.platforms = std::move(entries);
  }
  return manifest;
}

Result<ManifestPlatformEntry> choose_entry(const UpdateManifest& manifest, const std::vector<std::string>& keys) {
  if (manifest.platforms) {
    for (const auto& key : keys) {
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
    }
    // The error names only the first key tried, or none when keys is empty.
    return Error{"the platform `" + (keys.empty() ? std::string() : keys.front()) +
                 "` was not found in the response `platforms` object"};
  }
  // Without a platforms map, both top-level fields are required, and signature is checked first.
  if (!manifest.signature) return Error{"the `signature` field was not set on the updater response"};
  if (!manifest.url) return Error{"the `url` field was not set on the updater response"};
  return ManifestPlatformEntry{*manifest.url, *manifest.signature};
}

bool is_newer(const support::Version& offered, const support::Version& running) {
  // Versions that compare equal are not newer.
  return support::compare_with_build(offered, running) > 0;
}

bool is_rfc3339_date_time(std::string_view t) {
  // full-date "T" partial-time time-offset
  if (!digits(t, 0, 4, 9999) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, 12) || t[7] != '-' ||
      !digits(t, 8, 2, 31) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2, 23) || t[13] != ':' ||
      !digits(t, 14, 2, 59) || t[16] != ':' || !digits(t, 17, 2, 60)) {
    return false;
  }
  // Month and day 00 pass the digit bounds and are refused here.
  if (t.substr(5, 2) == "00" || t.substr(8, 2) == "00") return false;
  std::size_t at = 19;
  if (t[at] == '.') {
    const std::size_t start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    // A dot must be followed by at least one digit.
    if (at == start) return false;
  }
  const auto offset = t.substr(at);
  if (offset == "Z" || offset == "z") return true;
  // A numeric offset is exactly six characters, a sign then hh:mm; "+0200" and "+02:00:00" both
  // fail.
  return offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && digits(offset, 1, 2, 23) && offset[3] == ':' &&
         digits(offset, 4, 2, 59);
}

std::string bundle_type_of_marker(std::string_view marker) {
  if (marker.ends_with("_NSS")) return "nsis";
  if (marker.ends_with("_MSI")) return "msi";
  return "unknown";
}

std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // Uppercase hex, from the unsigned byte: "1.0.0+b" gives "1.0.0%2Bb", and a blank gives "%20".
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::string fill_endpoint(std::string_view url, const EndpointValues& values) {
  std::string out(url);
  // Only current_version is percent-encoded; target, arch and bundle_type are substituted exactly
  // as given.
  const std::pair<std::string_view, std::string> names[] = {
      {"current_version", percent_encode(values.current_version)},
      {"target", values.target},
      {"arch", values.arch},
      {"bundle_type", values.bundle_type},
  };
  for (const auto& [name, value] : names) {
    replace_all(out, "{{" + std::string(name) + "}}", value);
    // The percent-encoded form of the braces is replaced too, so a URL whose braces were already
    // encoded still gets filled.
    replace_all(out, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return out;
}

}  // namespace velmo::updater
