// Fuzz target of what a second start hands the running instance: the frame
// decoder on the instance's socket and the deep-link payload's scripts.
// Properties, for bytes of any shape:
// - the decoder never reads past the bytes or past the length its header
//   gives; a message's pieces are valid UTF-8 and joined by "|" they are the
//   body with invalid UTF-8 replaced; re-encoding a message's valid body
//   gives the same frame;
// - every script of a payload is location.href='<origin>/<allowed chars>'.
//
// Layout of the fuzz input: byte 0 picks frame or payload, the rest is it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "context/settings.h"
#include "src/lib/deep_link.h"
#include "velmo/plugins/single_instance_message.h"
#include "velmo/support/utf8.h"
#include "velmo/web/url_charsets.h"

namespace {

using namespace velmo::plugins;

[[noreturn]] void fail(const char* what, std::string_view bytes) {
  std::fprintf(stderr, "%s (%zu bytes)\n", what, bytes.size());
  std::abort();
}

void check_frame(std::string_view bytes) {
  const auto frame = decode_frame(bytes);
  if (frame.consumed > bytes.size()) fail("consumed more than was given", bytes);
  const auto header = decode_frame_header(bytes);
  switch (frame.kind) {
    case FrameKind::Short:
      if (frame.consumed != 0) fail("a short frame consumed bytes", bytes);
      if (header && header->length <= MAX_MESSAGE_BYTES && bytes.size() - FRAME_HEADER_BYTES >= header->length) {
        fail("a whole frame taken as short", bytes);
      }
      return;
    case FrameKind::Oversized:
      if (!header || header->length <= MAX_MESSAGE_BYTES || frame.consumed != FRAME_HEADER_BYTES) {
        fail("oversized wrongly", bytes);
      }
      return;
    case FrameKind::OtherId:
      if (!header || header->id == SECOND_INSTANCE_COPYDATA_ID) fail("other id wrongly", bytes);
      return;
    case FrameKind::Message:
      break;
  }
  if (!header || header->id != SECOND_INSTANCE_COPYDATA_ID || frame.consumed != FRAME_HEADER_BYTES + header->length) {
    fail("a message read other than its length", bytes);
  }
  const std::string_view body = bytes.substr(FRAME_HEADER_BYTES, header->length);
  std::string joined = frame.message.cwd;
  if (frame.message.cwd.find('|') != std::string::npos) fail("a bar left in the folder", bytes);
  for (const auto& a : frame.message.args) {
    if (a.find('|') != std::string::npos) fail("a bar left in an argument", bytes);
    joined += '|';
    joined += a;
  }
  if (!velmo::support::is_valid_utf8(joined)) fail("pieces are not UTF-8", bytes);
  if (joined != velmo::support::utf8_replace_invalid(body)) fail("pieces are not the body", bytes);
  if (velmo::support::is_valid_utf8(body) &&
      encode_frame(SECOND_INSTANCE_COPYDATA_ID, second_instance_message(frame.message.cwd, frame.message.args)) !=
          bytes.substr(0, frame.consumed)) {
    fail("re-encoding differs", bytes);
  }
}

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kalvoren::DEEP_LINK_PATH_CHARS.find(c) != std::string_view::npos;
}

void check_payload(std::string_view payload) {
  static const std::string ORIGIN(kalvoren::context::build_settings().app_url);
  const std::string head = "location.href='" + ORIGIN + "/";
  auto scripts = kalvoren::deep_link_scripts(payload, ORIGIN);
  if (!scripts) return;
  for (const auto& s : *scripts) {
    if (s.size() < head.size() + 1 || s.compare(0, head.size(), head) != 0 || s.back() != '\'') {
      fail("a script of another form", payload);
    }
    const std::string_view path(s.data() + head.size() - 1, s.size() - head.size());
    if (!std::all_of(path.begin(), path.end(), allowed)) fail("a path with a character outside the set", payload);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    check_frame(rest);
  } else {
    check_payload(rest);
  }
  return 0;
}
