/*
 * Checks the text a second start sends to the running instance and the frame that carries it. The
 * message joins the working folder and each argument with a bar, and decoding splits at every bar,
 * so a bar inside any piece changes what is read back. Invalid UTF-8 is replaced while decoding,
 * not rejected. A frame is an eight-byte header, the id and then the body length, each four bytes
 * little-endian, followed by the body; decode_frame sorts it into a kind and reports how many
 * bytes it used, reading no further than the length allows.
 */
#include "velmo/plugins/single_instance_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo::plugins {
namespace {

using ::testing::ElementsAreArray;

// One round trip: what goes in, the exact text sent, and what decoding yields, which differs from
// the input whenever a piece holds a bar.
struct MessageCase {
  const char* name;
  std::string cwd;
  std::vector<std::string> args;
  std::string text;                   // as sent
  std::string received_cwd;           // as the running instance reads it back
  std::vector<std::string> received;  // its arguments
};

TEST(SecondInstanceMessage, JoinsWithBarsAndSplitsAtEveryBar) {
  const MessageCase cases[] = {
      {"program and one link",
       "/home/u",
       {"/usr/bin/Kalvoren", "kalvoren://invite/abc?ref=mail#top"},
       "/home/u|/usr/bin/Kalvoren|kalvoren://invite/abc?ref=mail#top",
       "/home/u",
       {"/usr/bin/Kalvoren", "kalvoren://invite/abc?ref=mail#top"}},
      {"a bar inside an argument splits it",
       "/w",
       {"K", "kalvoren://a|b"},
       "/w|K|kalvoren://a|b",
       "/w",
       {"K", "kalvoren://a", "b"}},
      {"empty pieces keep their bars", "", {"K", "", ""}, "|K||", "", {"K", "", ""}},
      {"unreadable folder is the empty text", "", {"K"}, "|K", "", {"K"}},
      {"no arguments: no bar", "/w", {}, "/w", "/w", {}},
      {"a bar in the folder", "/a|b", {"K"}, "/a|b|K", "/a", {"b", "K"}},
      {"UTF-8 passes unchanged",
       "/home/jörg",
       {"K", "kalvoren://ä"},
       "/home/jörg|K|kalvoren://ä",
       "/home/jörg",
       {"K", "kalvoren://ä"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = second_instance_message(c.cwd, c.args);
    EXPECT_EQ(text, c.text);
    // The first piece becomes the folder and every later piece an argument, so with "/a|b" as the
    // folder, "b" turns into the first argument.
    const auto back = decode_second_instance_message(text);
    EXPECT_EQ(back.cwd, c.received_cwd);
    EXPECT_THAT(back.args, ElementsAreArray(c.received));
  }
}

// Raw bytes go straight to the decoder. The expected strings show the counts: the two bytes of the
// overlong form yield two replacements, so no split happens and no argument appears; the
// three-byte surrogate yields three; a NUL is an ordinary byte and does not end the text.
TEST(SecondInstanceMessage, InvalidUtf8BecomesReplacementCharacters) {
  const struct {
    const char* name;
    std::string bytes;
    std::string cwd;
    std::vector<std::string> args;
  } cases[] = {
      {"lone continuation byte", "/w|K|a\x80z", "/w", {"K", "a\xEF\xBF\xBDz"}},
      {"truncated sequence before a bar", "/w\xE2\x82|K", "/w\xEF\xBF\xBD", {"K"}},
      {"overlong encoding of a bar is no bar", "/w\xC1\xBCK", "/w\xEF\xBF\xBD\xEF\xBF\xBDK", {}},
      {"surrogate", "/w|\xED\xA0\x80", "/w", {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"NUL is kept", std::string("/w|a\0b", 6), "/w", {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto back = decode_second_instance_message(c.bytes);
    EXPECT_EQ(back.cwd, c.cwd);
    EXPECT_THAT(back.args, ElementsAreArray(c.args));
  }
}

// For a four-byte body the length field reads 04 00 00 00, low byte first. An answer is four
// bytes; decode_answer gives nullopt for three.
TEST(SecondInstanceFrame, HeaderIsIdAndLengthLittleEndian) {
  const std::string frame = encode_frame(SECOND_INSTANCE_COPYDATA_ID, "/w|K");
  EXPECT_EQ(frame, std::string("\x06\x06\0\0\x04\0\0\0/w|K", 12));
  EXPECT_EQ(encode_answer(FRAME_ANSWER), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(decode_answer(std::string("\x01\0\0\0", 4)), 1u);
  EXPECT_EQ(decode_answer(std::string("\x01\0\0", 3)), std::nullopt);
}

// Builds a bare header with no body: the first four bytes of an empty frame hold its id, so
// passing the length as an id yields its four little-endian bytes.
std::string header(std::uint32_t id, std::uint32_t length) {
  return encode_frame(id, "").substr(0, 4) + encode_frame(length, "").substr(0, 4);
}

// consumed is what the caller may drop: the whole frame for a message or another id (8 + 4 = 12,
// the other id's body skipped), only the header when oversized, and nothing when short. A length
// of exactly MAX_MESSAGE_BYTES with no body is short, not oversized.
TEST(SecondInstanceFrame, DecodesOnlyWhatItsHeaderGives) {
  const std::string good = encode_frame(SECOND_INSTANCE_COPYDATA_ID, "/w|K|kalvoren://x");
  const struct {
    const char* name;
    std::string bytes;
    FrameKind kind;
    std::size_t consumed;
    std::vector<std::string> args;
    std::string cwd = "/w";
  } cases[] = {
      {"a message", good, FrameKind::Message, good.size(), {"K", "kalvoren://x"}},
      {"bytes after its length are not read", good + "|evil", FrameKind::Message, good.size(), {"K", "kalvoren://x"}},
      {"an empty message", encode_frame(SECOND_INSTANCE_COPYDATA_ID, ""), FrameKind::Message, 8, {}, ""},
      {"another id", encode_frame(1543, "/w|K"), FrameKind::OtherId, 12, {}},
      {"id zero", encode_frame(0, ""), FrameKind::OtherId, 8, {}},
      {"no bytes", "", FrameKind::Short, 0, {}},
      {"half a header", good.substr(0, 5), FrameKind::Short, 0, {}},
      {"body shorter than its length", good.substr(0, good.size() - 1), FrameKind::Short, 0, {}},
      {"length at the bound, nothing sent",
       header(SECOND_INSTANCE_COPYDATA_ID, MAX_MESSAGE_BYTES),
       FrameKind::Short,
       0,
       {}},
      {"oversized", header(SECOND_INSTANCE_COPYDATA_ID, MAX_MESSAGE_BYTES + 1), FrameKind::Oversized, 8, {}},
      {"largest length", header(SECOND_INSTANCE_COPYDATA_ID, 0xffffffffu) + "abc", FrameKind::Oversized, 8, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = decode_frame(c.bytes);
    EXPECT_EQ(frame.kind, c.kind);
    EXPECT_EQ(frame.consumed, c.consumed);
    if (c.kind == FrameKind::Message) {
      EXPECT_EQ(frame.message.cwd, c.cwd);
      EXPECT_THAT(frame.message.args, ElementsAreArray(c.args));
    }
  }
}

// With no bar, the whole body of MAX_MESSAGE_BYTES becomes the folder.
TEST(SecondInstanceFrame, AMessageAtTheBoundIsRead) {
  const std::string big(MAX_MESSAGE_BYTES, 'a');
  const auto frame = decode_frame(encode_frame(SECOND_INSTANCE_COPYDATA_ID, big));
  EXPECT_EQ(frame.kind, FrameKind::Message);
  EXPECT_EQ(frame.message.cwd.size(), MAX_MESSAGE_BYTES);
}

}  // namespace
}  // namespace velmo::plugins
