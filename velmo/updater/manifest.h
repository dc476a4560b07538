// The update manifest that the update endpoint answers with, and the rules by
// which it is read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmo/support/result.h"
#include "velmo/support/semver.h"

namespace velmo::updater {

struct ManifestPlatformEntry {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  support::Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, ManifestPlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// Reads the JSON answer of an endpoint. "name" stands for a missing
// "version"; leading "v"s are dropped before the version is parsed.
Result<UpdateManifest> parse_manifest(const nlohmann::json& json);

// The download entry for the platform keys, tried in order; without a
// "platforms" object, the manifest's own "url" and "signature".
Result<ManifestPlatformEntry> choose_entry(const UpdateManifest& manifest, const std::vector<std::string>& keys);

// True when the manifest offers a version above the running one.
bool is_newer(const support::Version& offered, const support::Version& running);

struct EndpointValues {
  std::string current_version;
  std::string target;
  std::string arch;
  std::string bundle_type;
};

// The endpoint URL text with its placeholders, plain or percent-encoded,
// replaced.
std::string fill_endpoint(std::string_view url, const EndpointValues& values);

// True for an RFC 3339 date and time ("2026-12-01T10:00:00Z",
// "2026-12-01t10:00:00.5+01:00").
bool is_rfc3339_date_time(std::string_view text);

// The bundle kind that the bundler's marker names: "nsis", "msi", or
// "unknown" when it names none.
std::string bundle_type_of_marker(std::string_view marker);

// Percent-encodes every byte outside the URL's unreserved characters.
std::string percent_encode(std::string_view text);

}  // namespace velmo::updater
