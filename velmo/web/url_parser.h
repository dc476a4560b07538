// The basic URL parser's state machine (URL Standard, "basic URL parser").
// Internal to velmo_web: Url::parse and the setters call it.
#pragma once

#include <optional>
#include <string_view>

#include "velmo/web/url.h"

namespace velmo::web {

// How a parse without state override is done. FastPathFirst is the parser's
// own way; the other two let tests and the fuzz target hold the fast path to
// the state machine's results.
enum class ParseRoute {
  FastPathFirst,     // the one-pass parser of common URLs, else the state machine
  StateMachineOnly,  // the state machine alone
  FastPathOnly,      // the one-pass parser alone: false means it did not take the input
};

class UrlParser {
 public:
  // Parses `input` into `url` (a fresh record, or with `state_override` the
  // record being modified). Returns false on failure; a record left by a
  // failed run without state override must be discarded. `route` applies
  // only without state override.
  static bool run(std::string_view input, const Url* base, Url& url, std::optional<ParserState> state_override,
                  ParseRoute route = ParseRoute::FastPathFirst);

 private:
  // Nested, so that they share this class's access to Url.
  class Machine;
  class FastPath;
};

}  // namespace velmo::web
