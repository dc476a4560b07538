/*
 * Checks the JavaScript the core injects into pages. script_string_literal must turn any bytes
 * into one JSON string that cannot end a string or a script element, replacing invalid UTF-8; the
 * bridge and metadata templates must have each placeholder replaced once by such a literal; and
 * the embedded scripts must equal the source files byte for byte, in injection order. Templates
 * are read from the source tree and split at their placeholders, so the checks follow the files as
 * they change.
 */
#include "velmo/js/scripts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace velmo::js {
namespace {

// Reads a script from the source tree's velmo/js folder as raw bytes; a missing file fails the
// test and yields an empty string.
std::string source_file(const std::string& name) {
  std::ifstream in(std::string(KALVOREN_SOURCE_DIR) + "/velmo/js/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ScriptStringLiteral, EscapesWhatEndsAStringOrAScriptElement) {
  struct Row {
    std::string text;
    std::string literal;
  };
  const std::vector<Row> rows = {
      {"", R"("")"},
      {"plain 0123 .-:+=^!/*?&>()[]{}@%$#", R"("plain 0123 .-:+=^!/*?&>()[]{}@%$#")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir\\", R"("C:\\dir\\")"},
      {"</script><!--", R"("\u003c/script>\u003c!--")"},
      {"a\u2028b\u2029", R"("a\u2028b\u2029")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1F\x7F", 4), R"("\u0000\u0001\u001f\u007f")"},
      {"caf\xC3\xA9 \xE2\x80\xA7 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x80\xA7 \xF0\x9F\x98\x80\""},
      // Not UTF-8: a stray byte, an overlong form, a surrogate, a cut sequence, above U+10FFFF.
      {"a\xFFz", R"("a\ufffdz")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xE2\x80", R"("\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.literal);
    const std::string literal = script_string_literal(row.text);
    EXPECT_EQ(literal, row.literal);
    // Whatever the input, the result is one JSON string.
    const nlohmann::json parsed = nlohmann::json::parse(literal);
    ASSERT_TRUE(parsed.is_string());
  }
}

TEST(ScriptStringLiteral, ValidTextComesBackUnchangedFromAJsonParser) {
  const std::vector<std::string> texts = {
      "windows",           "plugin:__VELMO_CHANNEL__|fetch", "rV#<]3%zQ!x>(/)w&?^[",
      "main \"window\"\\", "\xE2\x80\xA8</script>\n",        "\xF0\x9F\x98\x80 ok",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(nlohmann::json::parse(script_string_literal(text)).get<std::string>(), text);
  }
}

// Splits a template at its placeholders (in the order given, which is their
// order in the text) into the surrounding pieces.
std::vector<std::string> pieces_around(const std::string& text, const std::vector<std::string>& placeholders) {
  std::vector<std::string> pieces;
  // For "a X b Y c" with placeholders X and Y the pieces are "a ", " b " and " c"; n placeholders
  // always give n + 1 pieces.
  std::size_t pos = 0;
  for (const std::string& placeholder : placeholders) {
    const std::size_t at = text.find(placeholder, pos);
    EXPECT_NE(at, std::string::npos) << placeholder;
    // A second occurrence fails the test, since the filled text would then hold the value twice.
    EXPECT_EQ(text.find(placeholder, at + 1), std::string::npos) << placeholder << " twice";
    pieces.push_back(text.substr(pos, at - pos));
    pos = at + placeholder.size();
  }
  pieces.push_back(text.substr(pos));
  return pieces;
}

// The values written between the pieces of the template, parsed as JSON.
std::vector<nlohmann::json> filled_values(const std::string& filled, const std::vector<std::string>& pieces) {
  // Reverses pieces_around: with pieces "a ", " b ", " c" and the text a "1" b "2" c, the values
  // are "1" and "2".
  std::vector<nlohmann::json> values;
  EXPECT_EQ(filled.rfind(pieces.front(), 0), 0u);
  std::size_t pos = pieces.front().size();
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    // The last value ends where the final piece begins, counted from the end, so a final piece
    // that also occurs inside a value still splits correctly.
    const std::size_t end = i + 1 == pieces.size() ? filled.size() - pieces[i].size() : filled.find(pieces[i], pos);
    EXPECT_EQ(filled.compare(end, pieces[i].size(), pieces[i]), 0);
    values.push_back(nlohmann::json::parse(filled.substr(pos, end - pos)));
    pos = end + pieces[i].size();
  }
  // The pieces and values must cover the whole text with nothing left over.
  EXPECT_EQ(pos, filled.size());
  return values;
}

TEST(BridgeScript, WritesEachValueOnceAsAStringLiteralInPlaceOfItsPlaceholder) {
  const std::vector<std::string> placeholders = {"__VELMO_PLATFORM__", "__VELMO_FETCH_CHANNEL_COMMAND__",
                                                 "__VELMO_INVOKE_KEY__"};
  const std::vector<std::string> pieces = pieces_around(source_file("bridge.js"), placeholders);
  struct Row {
    std::string platform;
    std::string command;
    std::string key;
  };
  const std::vector<Row> rows = {
      {"linux", "plugin:__VELMO_CHANNEL__|fetch", "rV#<]3%zQ!x>(/)w&?^["},
      {"windows", "plugin:__VELMO_CHANNEL__|fetch", "</script>\"\\\xE2\x80\xA8k"},
      // A value that looks like another placeholder is written as it stands.
      {"__VELMO_INVOKE_KEY__", "__VELMO_PLATFORM__", "__VELMO_FETCH_CHANNEL_COMMAND__"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    // Each of the three values must come back, parsed as JSON, exactly as given and in placeholder
    // order.
    const std::string script = bridge_script(row.platform, row.command, row.key);
    const std::vector<nlohmann::json> values = filled_values(script, pieces);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], row.platform);
    EXPECT_EQ(values[1], row.command);
    EXPECT_EQ(values[2], row.key);
    // Even with a key holding a closing tag and a line separator, neither appears raw in the
    // script.
    EXPECT_EQ(script.find("</script"), std::string::npos);
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
  }
}

TEST(BridgeScript, LeavesNoPlaceholder) {
  const std::string script = bridge_script("linux", "plugin:__VELMO_CHANNEL__|fetch", "0123456789abcdefghij");
  for (const char* placeholder : {"__VELMO_PLATFORM__", "__VELMO_FETCH_CHANNEL_COMMAND__", "__VELMO_INVOKE_KEY__"}) {
    EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
  }
  // find and rfind agree only when the quoted key occurs at most once.
  EXPECT_EQ(script.find("\"0123456789abcdefghij\""), script.rfind("\"0123456789abcdefghij\""));
}

TEST(MetadataScript, WritesTheLabelsAsOneJsonObject) {
  const std::vector<std::string> pieces = pieces_around(source_file("metadata.js"), {"__VELMO_METADATA__"});
  struct Row {
    std::string window;
    std::string webview;
  };
  const std::vector<Row> rows = {
      {"main", "main"},
      {"splash", "splash-view"},
      {"we\"ird\\</script>", "\xE2\x80\xA9\n"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.window);
    const std::string script = metadata_script(row.window, row.webview);
    const std::vector<nlohmann::json> values = filled_values(script, pieces);
    ASSERT_EQ(values.size(), 1u);
    // Both labels go into one object, with the window label twice: under currentWindow and as the
    // webview's windowLabel.
    const nlohmann::json expected = {
        {"currentWindow", {{"label", row.window}}},
        {"currentWebview", {{"windowLabel", row.window}, {"label", row.webview}}},
    };
    EXPECT_EQ(values[0], expected);
    EXPECT_EQ(script.find("__VELMO_METADATA__"), std::string::npos);
    EXPECT_EQ(script.find("</script"), std::string::npos);
  }
}

TEST(EmbeddedScripts, AreTheSourceFilesInInjectionOrder) {
  // Compared byte for byte with the files, so the embedded copies match the source tree.
  EXPECT_EQ(marker_script(), source_file("marker.js"));
  EXPECT_EQ(init_script(), source_file("init.js"));
  // The order here is the order in which the page API scripts are injected.
  const std::vector<std::string> page_api = {"core_api.js", "deep_link_api.js", "opener_api.js", "updater_api.js",
                                             "window_state_api.js"};
  const std::span<const std::string_view> scripts = page_api_scripts();
  ASSERT_EQ(scripts.size(), page_api.size());
  for (std::size_t i = 0; i < page_api.size(); ++i) {
    EXPECT_EQ(scripts[i], source_file(page_api[i])) << page_api[i];
  }
  // Referenced, not copied: the same bytes on every call.
  EXPECT_EQ(page_api_scripts()[0].data(), scripts[0].data());
}

// The opener's click script is written by the build from its template, with
// the opener's schemes; the embedded bytes are that file, the one the
// page-script tests run, and not the template.
TEST(EmbeddedScripts, OpenerClickScriptIsTheCopyTheBuildWrote) {
  // The path of the file the build wrote, given at compile time.
  std::ifstream in(VELMO_OPENER_CLICK_SCRIPT, std::ios::binary);
  ASSERT_TRUE(in) << VELMO_OPENER_CLICK_SCRIPT;
  std::ostringstream written;
  written << in.rdbuf();
  EXPECT_EQ(opener_click_script(), written.str());
  // The schemes placeholder from the template has been filled in.
  EXPECT_EQ(opener_click_script().find("@VELMO_OPENER_SCHEMES@"), std::string_view::npos);
}

}  // namespace
}  // namespace velmo::js
