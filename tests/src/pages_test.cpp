#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/lib/pages.h"

namespace kalvoren {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(HtmlDataUrl, EncodesBytesAsPaddedBase64) {
  struct Case {
    std::string html;
    std::string base64;
  };
  const Case cases[] = {
      {"", ""},
      {"a", "YQ=="},                      // one byte: two characters and "=="
      {"ab", "YWI="},                     // two bytes: three characters and "="
      {"abc", "YWJj"},                    // three bytes: four characters, no padding
      {"\xc3\xa9t\xc3\xa9", "w6l0w6k="},  // UTF-8 encoded byte for byte
      {"<p>\n</p>", "PHA+CjwvcD4="},      // no line breaks in the output, '+' of the standard alphabet
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html_data_url(c.html), "data:text/html;base64," + c.base64) << c.html;
  }
}

TEST(OfflinePage, EveryPlaceholderIsReplaced) {
  EXPECT_EQ(offline_page_for("__APP_URL__/a __APP_URL__/b __APP_URL__", "https://s.example"),
            "https://s.example/a https://s.example/b https://s.example");
  EXPECT_EQ(offline_page_for("no placeholder", "https://s.example"), "no placeholder");
  EXPECT_EQ(offline_page_for("__APP_URL____APP_URL__", "x"), "xx");
}

TEST(OfflinePage, ThisBuildsPageNamesTheServiceAndRetriesItsLoginPage) {
  const auto page = offline_page_for(offline_page_html(), "http://kalvoren.test");
  EXPECT_THAT(page, Not(HasSubstr("__APP_URL__")));
  EXPECT_THAT(page, Not(HasSubstr("@KALVOREN")));
  EXPECT_THAT(page, HasSubstr("href=\"http://kalvoren.test/login\""));
  EXPECT_THAT(page, HasSubstr("Can't reach kalvoren.test"));
  EXPECT_THAT(page, HasSubstr("Retry"));
}

TEST(BuiltInPages, AreSelfContained) {
  for (auto page : {splash_page_html(), offline_page_html()}) {
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>") || page.starts_with("<!doctype html>"));
    EXPECT_THAT(page, HasSubstr("charset=\"utf-8\""));
    EXPECT_THAT(page, Not(HasSubstr("<script")));
    EXPECT_THAT(page, Not(HasSubstr("src=")));
    EXPECT_THAT(page, Not(HasSubstr("url(")));
    EXPECT_THAT(page, HasSubstr("line-grid"));
  }
  EXPECT_THAT(splash_page_html(), HasSubstr("data-velmo-drag-region"));
}

}  // namespace
}  // namespace kalvoren
