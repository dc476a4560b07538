// kalvoren-tool semver: the order in which the updater ranks two versions.
#include <istream>
#include <ostream>

#include "command.h"
#include "velmo/support/semver.h"

namespace {

using nlohmann::json;
using Output = nlohmann::ordered_json;
using velmo::support::Version;

Output order(const json& line) {
  if (!line.is_object()) return Output{{"error", "expected an object {\"a\": ..., \"b\": ...}"}};
  // a is parsed before b, so a line where both members are bad reports only a's error.
  std::optional<Version> versions[2];
  const char* names[2] = {"a", "b"};
  for (int i = 0; i < 2; ++i) {
    const auto it = line.find(names[i]);
    if (it == line.end() || !it->is_string())
      return Output{{"error", std::string("\"") + names[i] + "\" must be a string"}};
    versions[i] = Version::parse(it->get_ref<const std::string&>());
    if (!versions[i]) return Output{{"error", std::string("\"") + names[i] + "\" is not a semantic version"}};
  }
  // Only the sign of compare_with_build's result is kept, so the output is -1, 0 or 1 whatever
  // size of number it returns.
  const auto o = velmo::support::compare_with_build(*versions[0], *versions[1]);
  return Output{{"order", o < 0 ? -1 : o > 0 ? 1 : 0}};
}

int run(const kalvoren_tool::Args&, std::istream& in, std::ostream& out) {
  return kalvoren_tool::run_json_lines(in, out, order);
}

const kalvoren_tool::Registration REGISTRATION{{
    "semver",
    "the order of two versions as the updater ranks releases",
    "  in:  {\"a\": \"<version>\", \"b\": \"<version>\"}   (Semantic Versioning 2.0.0 texts, no leading \"v\")\n"
    "  out: {\"order\": -1 | 0 | 1} (a below, equal to or above b: precedence, then build metadata, where\n"
    "       a version without it ranks below the same version with it),\n"
    "       or {\"error\": \"...\"} when a text is missing or not a version.\n"
    "  example: echo '{\"a\": \"1.0.0-beta.2\", \"b\": \"1.0.0\"}' | kalvoren-tool semver\n",
    run,
}};

}  // namespace
