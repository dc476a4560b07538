/*
 * Builds and parses the bytes a second start sends over the instance socket. The message joins the
 * working folder and the arguments with "|". A frame puts the id and the message length before it,
 * each as a little-endian 32-bit word, and an answer is one such word. decode_frame checks the
 * length against MAX_MESSAGE_BYTES before it looks for the body, and decodes the message only when
 * the id matches.
 */
#include "velmo/plugins/single_instance_message.h"

#include "velmo/support/utf8.h"
#include "velmo/web/url_charsets.h"

namespace velmo::plugins {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  // Least significant byte first: 1542 (0x0606) is written as 06 06 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  // The cast through unsigned char keeps bytes of 0x80 and above from sign-extending into the high
  // bits. The caller must ensure that at + 4 does not exceed the size.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

}  // namespace

std::string second_instance_message(std::string_view cwd, const std::vector<std::string>& args) {
  std::string text(cwd);
  for (const auto& a : args) {
    text += '|';
    text += a;
  }
  return text;
}

SecondInstanceArgs decode_second_instance_message(std::string_view bytes) {
  const std::string text = velmo::support::utf8_replace_invalid(bytes);
  SecondInstanceArgs out;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    // An argument that contains "|" splits into extra pieces: folder "/a" with argument "x|y"
    // comes back as the arguments "x" and "y". Empty input gives an empty folder and no arguments.
    const std::size_t bar = text.find('|', start);
    std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) {
      out.cwd = std::move(piece);
      first = false;
    } else {
      out.args.push_back(std::move(piece));
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

std::string encode_frame(std::uint32_t id, std::string_view message) {
  std::string out;
  out.reserve(FRAME_HEADER_BYTES + message.size());
  put_u32(out, id);
  put_u32(out, static_cast<std::uint32_t>(message.size()));
  out.append(message);
  return out;
}

std::optional<FrameHeader> decode_frame_header(std::string_view bytes) {
  if (bytes.size() < FRAME_HEADER_BYTES) return std::nullopt;
  return FrameHeader{get_u32(bytes, 0), get_u32(bytes, 4)};
}

std::string encode_answer(std::uint32_t answer) {
  std::string out;
  put_u32(out, answer);
  return out;
}

std::optional<std::uint32_t> decode_answer(std::string_view bytes) {
  if (bytes.size() < FRAME_ANSWER_BYTES) return std::nullopt;
  return get_u32(bytes, 0);
}

DecodedFrame decode_frame(std::string_view bytes) {
  DecodedFrame out;
  const auto header = decode_frame_header(bytes);
  if (!header) return out;
  if (header->length > MAX_MESSAGE_BYTES) {
    out.kind = FrameKind::Oversized;
    // Only the header counts as consumed, so the caller can drop the connection without waiting
    // for the huge body.
    out.consumed = FRAME_HEADER_BYTES;
    return out;
  }
  // The subtraction cannot wrap, because decode_frame_header already required at least eight
  // bytes. A Short result keeps consumed at 0, so the caller reads more bytes.
  if (bytes.size() - FRAME_HEADER_BYTES < header->length) return out;
  out.consumed = FRAME_HEADER_BYTES + header->length;
  // A frame of another id still consumes its whole length, so the next frame starts right after
  // it.
  if (header->id != SECOND_INSTANCE_COPYDATA_ID) {
    out.kind = FrameKind::OtherId;
    return out;
  }
  out.kind = FrameKind::Message;
  out.message = decode_second_instance_message(bytes.substr(FRAME_HEADER_BYTES, header->length));
  return out;
}

}  // namespace velmo::plugins
