// What the web process and the application say to each other about main-frame
// navigations, before a navigation's request leaves the web process.
//
// The engine's navigation decision in the application names no frame, and the
// web process's request hook names none either. Together they can tell: the
// web process asks only about a request for the URI its page is loading (a
// main-frame load, or a redirect of one), and it asks over the engine's own
// channel to the web view, which delivers the question after the engine's
// report that the main frame has started a load. The application counts a
// question as the main frame's only while such a load is under way; anything
// else is a frame's and is let through unjudged.
//
// The web process waits for the answer, so the answer cannot come back over
// the engine's channel (its replies are delivered on the web process's main
// thread, which is waiting). It comes over a socket pair whose one end the web
// process hands to the application when its page is created.
//
// Messages to the web view: HELLO_MESSAGE with no parameters and the socket in
// its descriptor list; QUESTION_MESSAGE with parameters (seq, uri) of GVariant
// type "(us)". Each answer on the socket: ANSWER_SIZE bytes, the question's
// sequence number (4 bytes, little-endian) then ALLOW or REFUSE.
//
// A refused request is sent on as REFUSED_URI, a URI the engine cannot show:
// the load fails before anything leaves and the window keeps its page. (A
// cancelled request would leave an empty page in the window.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmo::gtk::navigation_gate {

inline constexpr const char* HELLO_MESSAGE = "velmo-navigation-gate";
inline constexpr const char* QUESTION_MESSAGE = "velmo-navigation";
inline constexpr const char* REFUSED_URI = "velmo-refused:";
inline constexpr std::size_t ANSWER_SIZE = 5;
inline constexpr char ALLOW = 'y';
inline constexpr char REFUSE = 'n';
// How long the web process waits for an answer before it refuses the request.
inline constexpr int ANSWER_TIMEOUT_MS = 10000;

inline void encode_answer(std::uint32_t seq, char verdict, unsigned char (&out)[ANSWER_SIZE]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>((seq >> (8 * i)) & 0xff);
  out[4] = static_cast<unsigned char>(verdict);
}

inline std::uint32_t answer_seq(const unsigned char (&in)[ANSWER_SIZE]) {
  std::uint32_t seq = 0;
  for (int i = 0; i < 4; ++i) seq |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return seq;
}

}  // namespace velmo::gtk::navigation_gate
