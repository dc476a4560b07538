/*
 * Checks the notification XML built from a title and a body, its escaping, and the application id
 * chosen from a folder. Every document has the same fixed frame with short duration and silent
 * audio: the title goes in text 1, text 2 stays empty and the body goes in text 3. Only the
 * template name depends on the reported major version. xml_escaped replaces exactly five
 * characters, and toast_app_id gives no id only for two exact folder endings.
 */
#include "velmo/plugins/toast_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmo::plugins {
namespace {

// Major 6 picks the older template, while 7 and 10 pick the generic one; an empty title and body
// still yield all three text elements.
TEST(ToastDocument, Documents) {
  struct Case {
    std::string title;
    std::string body;
    unsigned windows_major;
    std::string xml;
  };
  const Case cases[] = {
      {"Hi", "there", 10,
       R"(<toast duration="short"><visual><binding template="ToastGeneric"><text id="1">Hi</text>)"
       R"(<text id="2"></text><text id="3">there</text></binding></visual><audio silent="true"/></toast>)"},
      // Windows 8.1 reports 6: the older template.
      {"Hi", "there", 6,
       R"(<toast duration="short"><visual><binding template="ToastText04"><text id="1">Hi</text>)"
       R"(<text id="2"></text><text id="3">there</text></binding></visual><audio silent="true"/></toast>)"},
      {"", "", 7,
       R"(<toast duration="short"><visual><binding template="ToastGeneric"><text id="1"></text>)"
       R"(<text id="2"></text><text id="3"></text></binding></visual><audio silent="true"/></toast>)"},
      // A title with '<' and '&' shows them literally.
      {"Tom & <Jerry>", "\"quoted\" 'single'", 10,
       R"(<toast duration="short"><visual><binding template="ToastGeneric"><text id="1">Tom &amp; &lt;Jerry&gt;</text>)"
       R"(<text id="2"></text><text id="3">&quot;quoted&quot; &apos;single&apos;</text></binding></visual>)"
       R"(<audio silent="true"/></toast>)"},
      // Markup-like text stays text.
      {"<audio silent=\"false\"/>", "</text><text id=\"4\">x", 10,
       R"(<toast duration="short"><visual><binding template="ToastGeneric">)"
       R"(<text id="1">&lt;audio silent=&quot;false&quot;/&gt;</text><text id="2"></text>)"
       R"(<text id="3">&lt;/text&gt;&lt;text id=&quot;4&quot;&gt;x</text></binding></visual>)"
       R"(<audio silent="true"/></toast>)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_toast_document(c.title, c.body, c.windows_major).xml, c.xml) << c.title << " / " << c.windows_major;
  }
}

// Escaping does not look for existing entities, so "&amp;" doubles its ampersand; in "]]>" only
// the > changes.
TEST(ToastDocument, EscapesExactlyFiveCharacters) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"\"&'<>", "&quot;&amp;&apos;&lt;&gt;"},
      // An entity already written is escaped again: the text is shown as it is.
      {"&amp;", "&amp;amp;"},
      // Everything else passes unchanged: other ASCII, line breaks, tabs, non-ASCII.
      {"a\tb\r\nc;=/\\%]]>", "a\tb\r\nc;=/\\%]]&gt;"},
      {"K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x98\x80", "K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_escaped(c.text), c.escaped) << c.text;
}

// A folder ending exactly in \target\debug or \target\release gives no id. The check is
// case-sensitive, needs backslashes, and fails on a trailing separator, a longer last part or a
// differently named parent. Any other folder, the empty one included, gives TOAST_APP_ID.
TEST(ToastDocument, ApplicationId) {
  struct Case {
    std::string folder;
    std::optional<std::string_view> id;
  };
  const Case cases[] = {
      {R"(C:\Users\ann\AppData\Local\Kalvoren)", TOAST_APP_ID},
      {R"(C:\Program Files\Kalvoren)", TOAST_APP_ID},
      // Build-output folders: no id, the notification layer's default.
      {R"(C:\src\kalvoren\target\debug)", std::nullopt},
      {R"(C:\src\kalvoren\target\release)", std::nullopt},
      {R"(\target\release)", std::nullopt},
      {R"(D:\target\x86_64-pc-windows-msvc\target\debug)", std::nullopt},
      // Only those exact endings count.
      {R"(C:\src\kalvoren\target\debug\)", TOAST_APP_ID},
      {R"(C:\src\kalvoren\target\Debug)", TOAST_APP_ID},
      {R"(C:\src\kalvoren\Target\release)", TOAST_APP_ID},
      {R"(C:\src\kalvoren\mytarget\debug)", TOAST_APP_ID},
      {R"(C:\src\kalvoren\target\release-lto)", TOAST_APP_ID},
      {R"(C:\src\kalvoren\target\x86_64-pc-windows-msvc\release)", TOAST_APP_ID},
      {"/home/ann/kalvoren/target/debug", TOAST_APP_ID},
      {"", TOAST_APP_ID},
  };
  for (const auto& c : cases) EXPECT_EQ(toast_app_id(c.folder), c.id) << c.folder;
  // Both constants are pinned to exact strings, so changing either fails here.
  EXPECT_EQ(TOAST_APP_ID, "io.morvik.desktop");
  EXPECT_EQ(POWERSHELL_APP_ID, R"({1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\WindowsPowerShell\v1.0\powershell.exe)");
}

}  // namespace
}  // namespace velmo::plugins
