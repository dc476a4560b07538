// kalvoren-tool second-instance: the message a second start sends, framed,
// and what the running instance reads from a frame.
#include <istream>
#include <ostream>
#include <string>

#include "command.h"
#include "velmo/plugins/single_instance_message.h"
#include "velmo/support/base64.h"

namespace {

using nlohmann::json;
using Output = nlohmann::ordered_json;
using namespace velmo::plugins;

// Short is reached through break and the final return, so any value not listed also prints as
// "short".
const char* kind_name(FrameKind kind) {
  switch (kind) {
    case FrameKind::Message:
      return "message";
    case FrameKind::OtherId:
      return "other-id";
    case FrameKind::Oversized:
      return "oversized";
    case FrameKind::Short:
      break;
  }
  return "short";
}

// Every decode reports its kind and the byte count the decoder consumed; cwd and args are added
// only for a message, so the other kinds carry just those two members.
Output decoded(std::string_view frame) {
  const auto f = decode_frame(frame);
  Output out{{"kind", kind_name(f.kind)}, {"consumed", f.consumed}};
  if (f.kind == FrameKind::Message) {
    out["cwd"] = f.message.cwd;
    out["args"] = f.message.args;
  }
  return out;
}

Output handle(const json& line) {
  if (!line.is_object()) return Output{{"error", "expected an object"}};
  // A line with "frame" is a decode request, and any "cwd" or "args" on it are ignored; a line
  // without it is an encode request.
  if (line.contains("frame")) {
    auto bytes = velmo::support::base64_decode(line.at("frame").get<std::string>());
    if (!bytes) return Output{{"error", "\"frame\" is not standard Base64"}};
    // The decoded bytes are read as chars through a string_view over the buffer, which lives until
    // handle returns.
    return decoded(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  const auto cwd = line.at("cwd").get<std::string>();
  const auto args = line.at("args").get<std::vector<std::string>>();
  const std::string message = second_instance_message(cwd, args);
  const std::string frame = encode_frame(SECOND_INSTANCE_COPYDATA_ID, message);
  // "bytes" is the length of the whole frame, header included, not the length of the message
  // alone.
  Output out{{"message", message}, {"frame", velmo::support::base64_encode(frame)}, {"bytes", frame.size()}};
  // The frame just built is decoded again, so one output line shows both what a second start sends
  // and what the running instance reads from it.
  out["received"] = decoded(frame);
  return out;
}

int run(const kalvoren_tool::Args&, std::istream& in, std::ostream& out) {
  return kalvoren_tool::run_json_lines(in, out, handle);
}

const kalvoren_tool::Registration REGISTRATION{{
    "second-instance",
    "encode a second start's message frame, or decode one",
    "  in:  {\"cwd\": \"<working folder>\", \"args\": [\"<program>\", ...]}\n"
    "  out: {\"message\": \"<the text sent>\", \"frame\": \"<Base64 of the frame>\", \"bytes\": <frame length>,\n"
    "        \"received\": <the frame decoded, as below>}\n"
    "  in:  {\"frame\": \"<Base64 of the bytes a peer sent>\"}\n"
    "  out: {\"kind\": \"message\" | \"other-id\" | \"oversized\" | \"short\", \"consumed\": <bytes read>,\n"
    "        and for a message \"cwd\" and \"args\" as the running instance hears them}\n"
    "  A frame is the id 1542 and the message's byte length (four bytes each, little-endian), then\n"
    "  the message: the working folder and every argument joined by \"|\".\n"
    "  example: echo '{\"cwd\": \"/home/u\", \"args\": [\"Kalvoren\", \"kalvoren://a|b\"]}' | kalvoren-tool "
    "second-instance\n",
    run,
}};

}  // namespace
