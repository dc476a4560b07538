// kalvoren-tool classify: what kind of installer a download is, by its first
// bytes.
#include <istream>
#include <ostream>

#include "command.h"
#include "velmo/os/platform.h"
#include "velmo/support/base64.h"
#include "velmo/updater/installer.h"

namespace {

using nlohmann::json;
using Output = nlohmann::ordered_json;

// Every problem with the input line becomes an {"error"} object rather than an exception, so each
// line always gets one answer.
Output classify(const json& line) {
  if (!line.is_object()) return Output{{"error", "expected an object {\"first_bytes_b64\": ...}"}};
  const auto it = line.find("first_bytes_b64");
  if (it == line.end() || !it->is_string()) return Output{{"error", "\"first_bytes_b64\" must be a string"}};
  // base64_decode reports text that is not Base64 by returning an empty result, which is checked
  // next.
  const auto bytes = velmo::support::base64_decode(it->get_ref<const std::string&>());
  if (!bytes) return Output{{"error", "\"first_bytes_b64\" is not Base64"}};
  auto kind = velmo::updater::classify_payload(*bytes);
  // Bytes that match no known installer kind give "kind": "none" together with the classifier's
  // message.
  if (!kind) return Output{{"kind", "none"}, {"error", kind.error().message}};
  // starts_here asks whether this machine's platform target can start an installer of that kind.
  return Output{{"kind", velmo::updater::payload_kind_name(*kind)},
                {"starts_here", velmo::updater::can_start(*kind, velmo::os::host_platform().target)}};
}

// Arguments are ignored.
int run(const kalvoren_tool::Args&, std::istream& in, std::ostream& out) {
  return kalvoren_tool::run_json_lines(in, out, classify);
}

const kalvoren_tool::Registration REGISTRATION{{
    "classify",
    "the installer kind of a download, by its first bytes",
    "  in:  {\"first_bytes_b64\": \"<Base64 of the download's first bytes (8 are enough)>\"}\n"
    "  out: {\"kind\": \"zip\" | \"nsis\" | \"msi\" | \"executable\", \"starts_here\": <bool>}: the kind and\n"
    "       whether this system starts such an installer (an archive is never started itself),\n"
    "       or {\"kind\": \"none\", \"error\": \"invalid updater binary format\"},\n"
    "       or {\"error\": \"...\"} when the line has no Base64 text.\n"
    "  example: echo '{\"first_bytes_b64\": \"TVqQAA==\"}' | kalvoren-tool classify\n",
    run,
}};

}  // namespace
