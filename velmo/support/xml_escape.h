// Escaping text for XML and for the markup subset desktop notifications read.
#pragma once

#include <string>
#include <string_view>

namespace velmo::support {

enum class XmlQuotes { Escaped, Kept };

// '&', '<' and '>' as their entities, and with XmlQuotes::Escaped also '"'
// and '\''; nothing else changes.
std::string xml_escaped(std::string_view text, XmlQuotes quotes);

}  // namespace velmo::support
