// JSON text that pages send. JavaScript strings may hold lone surrogates, and
// JSON.stringify writes them as escapes ("\ud800", ECMA-262 well-formed
// JSON.stringify) that no UTF-8 string can hold; a strict parser refuses the
// whole text for it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmo::support {

// The text with every escape of a lone surrogate written as "\ufffd", as the
// conversion of a JavaScript string to a USVString (WHATWG Web IDL) replaces
// it; every other byte unchanged. A surrogate pair stays.
std::string with_lone_surrogates_replaced(std::string_view json);

// The value of the JSON text, lone surrogates read as U+FFFD; discarded
// (is_discarded()) when the text is not JSON.
nlohmann::json parse_page_json(std::string_view json);

}  // namespace velmo::support
