/*
 * Builds the page scripts the web views run. Each script is embedded in the program as bytes
 * between a begin and an end symbol and is served as a view. The bridge and metadata scripts are
 * copies in which fixed placeholders are replaced by values built from script_string_literal,
 * which turns any bytes into a double-quoted literal that is valid JSON and holds no raw line
 * terminator, "</script>" or "<!--".
 */
#include "velmo/js/scripts.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "velmo/support/utf8.h"

// A begin and an end symbol mark each embedded script; its length is end minus begin, and no nul
// after it is relied on.
extern "C" const char velmo_js_marker_begin[];
extern "C" const char velmo_js_marker_end[];
extern "C" const char velmo_js_bridge_begin[];
extern "C" const char velmo_js_bridge_end[];
extern "C" const char velmo_js_metadata_begin[];
extern "C" const char velmo_js_metadata_end[];
extern "C" const char velmo_js_init_begin[];
extern "C" const char velmo_js_init_end[];
extern "C" const char velmo_js_core_api_begin[];
extern "C" const char velmo_js_core_api_end[];
extern "C" const char velmo_js_deep_link_api_begin[];
extern "C" const char velmo_js_deep_link_api_end[];
extern "C" const char velmo_js_opener_api_begin[];
extern "C" const char velmo_js_opener_api_end[];
extern "C" const char velmo_js_opener_click_begin[];
extern "C" const char velmo_js_opener_click_end[];
extern "C" const char velmo_js_updater_api_begin[];
extern "C" const char velmo_js_updater_api_end[];
extern "C" const char velmo_js_window_state_api_begin[];
extern "C" const char velmo_js_window_state_api_end[];

namespace velmo::js {
namespace {

constexpr std::string_view PLATFORM_PLACEHOLDER = "__VELMO_PLATFORM__";
constexpr std::string_view FETCH_COMMAND_PLACEHOLDER = "__VELMO_FETCH_CHANNEL_COMMAND__";
constexpr std::string_view INVOKE_KEY_PLACEHOLDER = "__VELMO_INVOKE_KEY__";
constexpr std::string_view METADATA_PLACEHOLDER = "__VELMO_METADATA__";

std::string_view embedded(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

struct Substitution {
  std::string_view placeholder;
  std::string value;
};

// Writes each value in place of its placeholder. Every placeholder stands in
// the template exactly once; anything else is a broken template.
std::string fill(std::string_view text, const std::vector<Substitution>& substitutions) {
  struct Hit {
    std::size_t at;
    const Substitution* sub;
  };
  std::vector<Hit> hits;
  // extra counts the values only and the placeholders' own length stays in the reserve, so the
  // reserve covers the whole output and out is allocated once.
  std::size_t extra = 0;
  for (const Substitution& sub : substitutions) {
    const std::size_t at = text.find(sub.placeholder);
    assert(at != std::string_view::npos && "placeholder missing from the script");
    assert(text.find(sub.placeholder, at + 1) == std::string_view::npos && "placeholder twice in the script");
    hits.push_back({at, &sub});
    extra += sub.value.size();
  }
  // Hits are sorted by position so the text between placeholders is copied in order: "a__X__b"
  // with __X__ set to "v" gives a"v"b.
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.at < b.at; });
  std::string out;
  out.reserve(text.size() + extra);
  std::size_t pos = 0;
  for (const Hit& hit : hits) {
    out.append(text.substr(pos, hit.at - pos));
    out.append(hit.sub->value);
    pos = hit.at + hit.sub->placeholder.size();
  }
  out.append(text.substr(pos));
  return out;
}

void append_escape(std::string& out, std::uint32_t unit) {
  char buf[7];
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(unit));
  out.append(buf);
}

// The two-character escape of a character, or empty when it has none
// (RFC 8259, section 7).
std::string_view short_escape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    default:
      return {};
  }
}

}  // namespace

std::string script_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (const std::string_view escape = short_escape(c); !escape.empty()) {
        out.append(escape);
      } else if (c < 0x20 || c == 0x7F || c == '<') {
        // '<' so that neither "</script>" nor "<!--" can appear in the text.
        append_escape(out, c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    // length and valid come from support::utf8_sequence_at, and only a well-formed sequence is
    // copied as it is.
    const auto [length, valid] = support::utf8_sequence_at(text, i);
    if (!valid) {
      // Byte by byte: each byte of an ill-formed sequence stands for one
      // replacement character.
      append_escape(out, 0xFFFD);
      ++i;
      continue;
    }
    // U+2028 and U+2029 end a line in JavaScript before ES2019.
    if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      append_escape(out, 0x2028 + (static_cast<unsigned char>(text[i + 2]) - 0xA8));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out.push_back('"');
  return out;
}

// These views point into the embedded bytes, so they stay valid for the program's whole run
// without a copy.
std::string_view marker_script() {
  return embedded(velmo_js_marker_begin, velmo_js_marker_end);
}

// Each value is inserted as a complete quoted literal, so the template holds the bare placeholder
// where a string expression goes.
std::string bridge_script(std::string_view platform, std::string_view fetch_command, std::string_view invoke_key) {
  return fill(embedded(velmo_js_bridge_begin, velmo_js_bridge_end),
              {
                  {PLATFORM_PLACEHOLDER, script_string_literal(platform)},
                  {FETCH_COMMAND_PLACEHOLDER, script_string_literal(fetch_command)},
                  {INVOKE_KEY_PLACEHOLDER, script_string_literal(invoke_key)},
              });
}

std::string metadata_script(std::string_view window_label, std::string_view webview_label) {
  const std::string window = script_string_literal(window_label);
  // For window "main" and web view "main" this gives
  // {"currentWindow":{"label":"main"},"currentWebview":{"windowLabel":"main","label":"main"}}; the
  // window literal is built once and used twice.
  std::string metadata = "{\"currentWindow\":{\"label\":" + window + "},\"currentWebview\":{\"windowLabel\":" + window +
                         ",\"label\":" + script_string_literal(webview_label) + "}}";
  return fill(embedded(velmo_js_metadata_begin, velmo_js_metadata_end), {{METADATA_PLACEHOLDER, std::move(metadata)}});
}

std::string_view init_script() {
  return embedded(velmo_js_init_begin, velmo_js_init_end);
}

std::string_view opener_click_script() {
  return embedded(velmo_js_opener_click_begin, velmo_js_opener_click_end);
}

std::span<const std::string_view> page_api_scripts() {
  // Built once on first call, the span views this static array in the order core, deep link,
  // opener, updater, window state.
  static const std::array<std::string_view, 5> SCRIPTS = {
      embedded(velmo_js_core_api_begin, velmo_js_core_api_end),
      embedded(velmo_js_deep_link_api_begin, velmo_js_deep_link_api_end),
      embedded(velmo_js_opener_api_begin, velmo_js_opener_api_end),
      embedded(velmo_js_updater_api_begin, velmo_js_updater_api_end),
      embedded(velmo_js_window_state_api_begin, velmo_js_window_state_api_end),
  };
  return SCRIPTS;
}

}  // namespace velmo::js
