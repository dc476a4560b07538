// Page values made into texts a desktop notification can carry.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmo::plugins {

// What is shown of a page value: the text of a string, the JSON text of any
// other value.
std::string display_text(const nlohmann::json& value);

// Valid UTF-8: every ill-formed sequence (its maximal subpart, as the WHATWG
// Encoding Standard's UTF-8 decoder reads it) and every NUL becomes U+FFFD.
std::string valid_utf8(std::string_view text);

// Valid UTF-8 text of at most `max_bytes` bytes: a longer one is cut at a
// character boundary and ends in "…" (U+2026).
std::string capped_text(std::string text, std::size_t max_bytes);

// '&', '<' and '>' as entities; nothing else changes.
std::string markup_escaped(std::string_view text);

}  // namespace velmo::plugins
