// kalvoren-tool verify: the updater's signature check of an installer.
#include <istream>
#include <ostream>

#include "command.h"
#include "velmo/support/base64.h"
#include "velmo/updater/minisign.h"

namespace {

using nlohmann::json;
using Output = nlohmann::ordered_json;

Output verify(const json& line) {
  if (!line.is_object()) return Output{{"error", "expected an object {\"pubkey\", \"signature\", \"data_b64\"}"}};
  // All three members are checked as strings before any is used, so the operator[] lookups below
  // only read members already known to exist.
  for (const char* key : {"pubkey", "signature", "data_b64"}) {
    const auto it = line.find(key);
    if (it == line.end() || !it->is_string()) return Output{{"error", std::string("\"") + key + "\" must be a string"}};
  }
  // Only data_b64 is decoded here; pubkey and signature are handed to verify_minisign as the text
  // they arrived in.
  const auto data = velmo::support::base64_decode(line["data_b64"].get_ref<const std::string&>());
  if (!data) return Output{{"error", "\"data_b64\" is not Base64"}};
  auto verified = velmo::updater::verify_minisign(*data, line["signature"].get_ref<const std::string&>(),
                                                  line["pubkey"].get_ref<const std::string&>());
  // A rejected signature gives "valid": false plus the reason, while shape errors carry "error"
  // alone, so a caller tells the two apart by the presence of "valid".
  if (!verified) return Output{{"valid", false}, {"error", verified.error().message}};
  return Output{{"valid", true}};
}

int run(const kalvoren_tool::Args&, std::istream& in, std::ostream& out) {
  return kalvoren_tool::run_json_lines(in, out, verify);
}

const kalvoren_tool::Registration REGISTRATION{{
    "verify",
    "check an installer's minisign signature as the updater does",
    "  in:  {\"pubkey\": \"<Base64 of the minisign public-key file>\",\n"
    "        \"signature\": \"<Base64 of the minisign signature file>\", \"data_b64\": \"<Base64 of the data>\"}\n"
    "       (the public key and the signature as the build's setting and the manifest carry them)\n"
    "  out: {\"valid\": true}, or {\"valid\": false, \"error\": \"...\"} saying why it was rejected,\n"
    "       or {\"error\": \"...\"} when a member is missing or the data is not Base64.\n"
    "  example: echo '{\"pubkey\": \"...\", \"signature\": \"...\", \"data_b64\": \"aGk=\"}' | kalvoren-tool verify\n",
    run,
}};

}  // namespace
