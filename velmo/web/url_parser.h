// The basic URL parser's state machine (URL Standard, "basic URL parser").
// Internal to velmo_web: Url::parse and the setters call it.
#pragma once

#include <optional>
#include <string_view>

#include "velmo/web/url.h"

namespace velmo::web {

class UrlParser {
 public:
  // Parses `input` into `url` (a fresh record, or with `state_override` the
  // record being modified). Returns false on failure; a record left by a
  // failed run without state override must be discarded.
  static bool run(std::string_view input, const Url* base, Url& url, std::optional<ParserState> state_override);

 private:
  class Machine;  // nested, so that it shares this class's access to Url
};

}  // namespace velmo::web
