/*
 * Checks how the core reads the process environment and runs work on a named thread: which
 * languages the locale variables give, when webview automation is on, which data and config
 * folders apply, and what name and stack a joined thread gets. Each case sets its variables
 * through Env, which puts the old values back when the case's scope ends, so no case leaks into
 * the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/velmo/core/env_guard.h"

#include <cstdlib>

#include "velmo/core/environment.h"
#include "velmo/core/services.h"

namespace velmo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using velmo::testing::Env;

TEST(Environment, LanguagesFromTheLocale) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lang;
    std::vector<std::string> tags;
  };
  // Tags drop the encoding and modifier and turn the underscore into a hyphen, so
  // "pt_BR.UTF-8@euro" gives "pt-BR"; LC_ALL outranks LANG, and the locale's own tag follows
  // LANGUAGE's list.
  const Case cases[] = {
      {nullptr, nullptr, "de_AT.UTF-8", {"de-AT"}},
      {"fr_CA:fr:en", nullptr, "en_US.UTF-8", {"fr-CA", "fr", "en", "en-US"}},
      {nullptr, "pt_BR.UTF-8@euro", "en_US.UTF-8", {"pt-BR"}},
      {"de", nullptr, "C", {}},  // LANGUAGE counts only with a real locale
      {nullptr, nullptr, "POSIX", {}},
      {nullptr, nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    // LC_MESSAGES is unset in every case so only the three listed variables decide.
    Env env{{"LANGUAGE", c.language}, {"LC_ALL", c.lc_all}, {"LC_MESSAGES", nullptr}, {"LANG", c.lang}};
    EXPECT_THAT(user_languages(), ElementsAreArray(c.tags)) << (c.lang ? c.lang : "(none)");
  }
}

TEST(Environment, AutomationOnlyForExactlyTrue) {
  const std::pair<const char*, bool> cases[] = {{"true", true},   {"TRUE", false}, {"1", false},
                                                {"true ", false}, {"", false},     {nullptr, false}};
  for (auto [value, on] : cases) {
    Env env{{"VELMO_WEBVIEW_AUTOMATION", value}};
    EXPECT_EQ(webview_automation_requested(), on) << (value ? value : "(unset)");
  }
}

TEST(Environment, DataFoldersFollowXdg) {
  {
    // Absolute XDG values are used as they are.
    Env env{{"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/config"}, {"HOME", "/home/u"}};
    EXPECT_EQ(local_data_dir(), "/data");
    EXPECT_EQ(config_dir(), "/config");
  }
  {
    // A relative value is not a base directory: the default applies.
    Env env{{"XDG_DATA_HOME", "rel"}, {"XDG_CONFIG_HOME", nullptr}, {"HOME", "/home/u"}};
    EXPECT_EQ(local_data_dir(), "/home/u/.local/share");
    EXPECT_EQ(config_dir(), "/home/u/.config");
  }
  {
    // With neither XDG_DATA_HOME nor HOME set there is no folder to name.
    Env env{{"XDG_DATA_HOME", nullptr}, {"HOME", nullptr}};
    EXPECT_EQ(local_data_dir(), std::nullopt);
  }
}

TEST(Threads, RunOnThreadAndJoinUsesTheNameAndStack) {
  std::string name;
  size_t stack = 0;
  // Asks for a thread name longer than the kernel keeps and an 8 MiB stack; the body reads both
  // back from inside that thread.
  auto r = run_on_thread_and_join({"generated velmo context creation", 8 * 1024 * 1024}, [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(name, "generated velmo");  // the kernel keeps 15 bytes
  // The check accepts a stack larger than the one asked for.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  // A stack the system refuses is an error, not a crash.
  EXPECT_FALSE(run_on_thread_and_join({"x", 1}, [] {}).ok());
}

}  // namespace
}  // namespace velmo
