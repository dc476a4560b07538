// What a second start sends to the running instance, and how it is framed on
// the instance's socket. Pure: no system calls, so it is tested and fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::plugins {

// The frame id of a second start's message.
inline constexpr std::uint32_t SECOND_INSTANCE_COPYDATA_ID = 1542;
// A frame header: the id and the message's byte length, each four bytes,
// little-endian.
inline constexpr std::size_t FRAME_HEADER_BYTES = 8;
// The receiver's answer to every frame it read: four bytes, little-endian.
inline constexpr std::uint32_t FRAME_ANSWER = 1;
inline constexpr std::size_t FRAME_ANSWER_BYTES = 4;
// Longer messages are not read. The system limits a program's arguments to
// far less (each argument to 128 KiB, all of them to a quarter of the stack).
inline constexpr std::uint32_t MAX_MESSAGE_BYTES = 4 * 1024 * 1024;

// The working folder, then every argument (the program first), joined by "|"
// without escaping.
std::string second_instance_message(std::string_view cwd, const std::vector<std::string>& args);

struct SecondInstanceArgs {
  std::string cwd;
  std::vector<std::string> args;
  friend bool operator==(const SecondInstanceArgs&, const SecondInstanceArgs&) = default;
};

// The message read back: invalid UTF-8 becomes U+FFFD, then the text is split
// at every "|": the first piece is the working folder, the rest the arguments.
SecondInstanceArgs decode_second_instance_message(std::string_view bytes);

struct FrameHeader {
  std::uint32_t id = 0;
  std::uint32_t length = 0;
};

std::string encode_frame(std::uint32_t id, std::string_view message);
// The header at the start of `bytes`; none when fewer than eight bytes came.
std::optional<FrameHeader> decode_frame_header(std::string_view bytes);
std::string encode_answer(std::uint32_t answer);
std::optional<std::uint32_t> decode_answer(std::string_view bytes);

enum class FrameKind {
  Message,    // a second start's message, decoded
  OtherId,    // a frame of another id: answered, nothing else
  Oversized,  // longer than MAX_MESSAGE_BYTES: its bytes are not read
  Short,      // the bytes end before the header or the length it gave
};

struct DecodedFrame {
  FrameKind kind = FrameKind::Short;
  SecondInstanceArgs message;  // for Message
  std::size_t consumed = 0;    // bytes read: header and exactly its length
};

// One frame from the start of `bytes`; bytes after its length are not read.
DecodedFrame decode_frame(std::string_view bytes);

}  // namespace velmo::plugins
