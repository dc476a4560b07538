#include "velmo/support/page_json.h"

#include <cstdint>
#include <optional>

namespace velmo::support {
namespace {

// The code unit of the escape "\uXXXX" at `at`, if there is one.
std::optional<std::uint32_t> escape_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  std::uint32_t unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

bool is_high(std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(std::uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string with_lone_surrogates_replaced(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < json.size()) {
    const char c = json[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      ++i;
      continue;
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    const auto unit = escape_at(json, i);
    if (!unit) {
      // Any other escape is two characters ("\\", "\"", "\n", ...), or not
      // JSON at all, which the parser will say.
      out.append(json.substr(i, 2));
      i += 2;
      continue;
    }
    if (is_high(*unit)) {
      const auto next = escape_at(json, i + 6);
      if (next && is_low(*next)) {
        out.append(json.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (is_high(*unit) || is_low(*unit)) {
      out += "\\ufffd";
    } else {
      out.append(json.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

nlohmann::json parse_page_json(std::string_view json) {
  auto value = nlohmann::json::parse(json, nullptr, false);
  // Only a text that fails is looked at again: the common case costs nothing.
  if (value.is_discarded() && json.find("\\u") != std::string_view::npos) {
    value = nlohmann::json::parse(with_lone_surrogates_replaced(json), nullptr, false);
  }
  return value;
}

}  // namespace velmo::support
