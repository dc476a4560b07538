/*
 * Copies text byte by byte and replaces '&', '<' and '>' with entities. Quotes are replaced only
 * under XmlQuotes::Escaped.
 */
#include "velmo/support/xml_escape.h"

namespace velmo::support {

std::string xml_escaped(std::string_view text, XmlQuotes quotes) {
  std::string out;
  // This is only a lower bound, since each entity grows the output past it.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes == XmlQuotes::Escaped ? "&quot;" : "\"";
        break;
      case '\'':
        out += quotes == XmlQuotes::Escaped ? "&apos;" : "'";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace velmo::support
