/*
 * Tests the text path helpers directly and through the "path" module. They cover normalize,
 * dirname, basename, extname, join and resolve against a given working folder, and the module's
 * argument errors. Further tests cover parsing of an XDG user-dirs file and resolving base
 * directories from environment variables set per test with Env. The last picks a resource folder
 * from the executable's path. ResolveDirectoryTest writes a user-dirs file under a temp root that
 * its tests point XDG_CONFIG_HOME at.
 */
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core_plugins_fixture.h"
#include "tests/velmo/core/env_guard.h"
#include "velmo/core/core_plugins_path.h"
#include "velmo/core/environment.h"

namespace velmo::core_plugins_test {
namespace {

using nlohmann::json;

// An input and its expected output, shared by several tables.
struct Case {
  std::string in;
  std::string out;
};

TEST(PathText, Normalize) {
  // Repeated slashes collapse, "." drops out, and ".." removes the name before it. A trailing
  // slash is kept, ".." at the root stays at the root, and "..." is an ordinary name. Take
  // "a/b/../../../c": two ".." cancel b and a, the third has nothing to cancel and stays, giving
  // "../c". Empty input gives ".".
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"./", "./"},
      {"/", "/"},
      {"//", "/"},
      {"/./", "/"},
      {"///a//b/", "/a/b/"},
      {"a//b/./c/..", "a/b"},
      {"a/..", "."},
      {"a/../", "./"},
      {"/..", "/"},
      {"/a/b/../../..", "/"},
      {"..", ".."},
      {"../", "../"},
      {"../a/../..", "../.."},
      {"a/b/../../../c", "../c"},
      {"./a/./b/", "a/b/"},
      {"foo/", "foo/"},
      {"/a/.../b", "/a/.../b"},
  };
  for (const auto& c : cases) EXPECT_EQ(path::normalize(c.in), c.out) << '"' << c.in << '"';
}

TEST(PathText, DirnameBasenameExtname) {
  // Trailing slashes are ignored, so "/a/b/" gives "/a". Slashes before the last name collapse, so
  // "/a/b//c" gives "/a/b". A name with no folder gives ".".
  const Case dirnames[] = {
      {"", "."},   {"/", "/"},   {"//", "/"},   {"/a", "/"},  {"/a/", "/"}, {"/a/b/", "/a"}, {"a", "."},
      {"a/", "."}, {"a/b", "a"}, {"a//b", "a"}, {"//a", "/"}, {"./a", "."}, {"..", "."},     {"/a/b//c", "/a/b"},
  };
  for (const auto& c : dirnames) EXPECT_EQ(path::dirname(c.in), c.out) << "dirname \"" << c.in << '"';

  // Trailing slashes are stripped before taking the last name; the root and the empty path have
  // none.
  const Case basenames[] = {
      {"", ""}, {"/", ""}, {"//", ""}, {"/a/b.html", "b.html"}, {"/a/b/", "b"}, {"a", "a"}, {"a//", "a"},
  };
  for (const auto& c : basenames) EXPECT_EQ(path::basename(c.in), c.out) << "basename \"" << c.in << '"';

  struct ExtCase {
    std::string in;
    std::string ext;
    std::string out;
  };
  // The ext is cut only as a suffix of the name, with something left over. "b.html" with "html"
  // leaves "b.", and "aaa" with "a" leaves "aa". An empty ext cuts nothing.
  const ExtCase with_ext[] = {
      {"/a/b.html", ".html", "b"},
      {"/a/b.html/", ".html", "b"},
      {"b.html", "html", "b."},
      {"b.html", ".css", "b.html"},
      {"aaa", "a", "aa"},
      // A name that is all extension keeps it.
      {".html", ".html", ".html"},
      {"b.html", "", "b.html"},
  };
  for (const auto& c : with_ext) {
    EXPECT_EQ(path::basename(c.in, c.ext), c.out) << "basename \"" << c.in << "\" \"" << c.ext << '"';
  }

  // The extension starts at the last dot of the last name. A lone leading dot is not one: ".index"
  // gives "", while ".index.md" gives ".md". ".." gives "", but "..." and "a.." give ".". A dot in
  // a folder name does not count.
  const Case extnames[] = {
      {"", ""},        {"index.html", ".html"}, {"index.", "."}, {"index", ""}, {".index", ""}, {".index.md", ".md"},
      {"a.b.c", ".c"}, {"a/b.c/", ".c"},        {"a.b/c", ""},   {"..", ""},    {"...", "."},   {".", ""},
      {"a..", "."},    {"/a/.b/", ""},
  };
  for (const auto& c : extnames) EXPECT_EQ(path::extname(c.in), c.out) << "extname \"" << c.in << '"';

  // Only a leading slash makes a path absolute; "~" is not expanded.
  for (const auto& [p, absolute] :
       {std::pair{"/", true}, {"/a", true}, {"//a", true}, {"a", false}, {"", false}, {"./a", false}, {"~/a", false}}) {
    EXPECT_EQ(path::is_absolute(p), absolute) << p;
  }
}

TEST(PathText, JoinAndResolve) {
  struct ListCase {
    std::vector<std::string> parts;
    std::string out;
  };
  // Empty parts are skipped and the result is normalized. For example, "a/" then "../.." becomes
  // "a/../..", which is "..". No parts at all gives ".".
  const ListCase joins[] = {
      {{}, "."},
      {{""}, "."},
      {{"", ""}, "."},
      {{"a", "b"}, "a/b"},
      {{"/a/", "/b/"}, "/a/b/"},
      {{"a", "", "b"}, "a/b"},
      {{"a", ".."}, "."},
      {{"/", "..", ".."}, "/"},
      {{"a/", "../.."}, ".."},
  };
  for (const auto& c : joins) EXPECT_EQ(path::join(c.parts), c.out) << json(c.parts).dump();

  // A later absolute part restarts the path: "/a", "/b", "c" gives "/b/c". With no absolute part
  // the working folder is put in front. Unlike normalize, the trailing slash is dropped. For
  // example, "a/" then "../.." becomes "/work/dir/a/../..", which is "/work".
  const ListCase resolves[] = {
      {{}, "/work/dir"},        {{""}, "/work/dir"},         {{"a"}, "/work/dir/a"},     {{"../x/"}, "/work/x"},
      {{"/a", "b"}, "/a/b"},    {{"/a", "/b", "c"}, "/b/c"}, {{"a/", "../.."}, "/work"}, {{"/a/b/"}, "/a/b"},
      {{"/", "..", ".."}, "/"}, {{"/a", "", "b/"}, "/a/b"},
  };
  for (const auto& c : resolves) EXPECT_EQ(path::resolve(c.parts, "/work/dir"), c.out) << json(c.parts).dump();
}

TEST_F(CorePluginsTest, PathCommandsTakeThePageArguments) {
  struct CommandCase {
    const char* command;
    json args;
    json expected;
  };
  // The module reads its JSON arguments into the same helpers; "ext" is optional for basename.
  const CommandCase cases[] = {
      {"normalize", {{"path", "/a//b/../c"}}, "/a/c"},
      {"join", {{"paths", {"a", "b/", "../c"}}}, "a/c"},
      {"dirname", {{"path", "/a/b"}}, "/a"},
      {"basename", {{"path", "/a/b.txt"}}, "b.txt"},
      {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b"},
      {"extname", {{"path", "/a/b.txt"}}, ".txt"},
      {"is_absolute", {{"path", "a"}}, false},
      {"resolve", {{"paths", {"/r", "s"}}}, "/r/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(value("path", c.command, c.args), c.expected) << c.command << c.args.dump();

  struct ErrorCase {
    const char* command;
    json args;
    const char* error;
  };
  // Both 0 and 24 are rejected as unknown directory numbers. A string directory fails the type
  // check, whose range is the full unsigned 64-bit one.
  const ErrorCase errors[] = {
      {"normalize", json::object(), "invalid args `path` for command `normalize`: missing required key"},
      {"dirname", {{"path", 3}}, "invalid args `path` for command `dirname`: expected a string"},
      {"basename", {{"path", "a"}, {"ext", true}}, "invalid args `ext` for command `basename`: expected a string"},
      {"join", {{"paths", "a/b"}}, "invalid args `paths` for command `join`: expected a list of strings"},
      {"resolve", {{"paths", {"a", 1}}}, "invalid args `paths` for command `resolve`: expected a list of strings"},
      {"resolve_directory",
       {{"directory", 0}},
       "invalid args `directory` for command `resolve_directory`: unknown directory 0"},
      {"resolve_directory",
       {{"directory", 24}},
       "invalid args `directory` for command `resolve_directory`: unknown directory 24"},
      {"resolve_directory",
       {{"directory", "Home"}},
       "invalid args `directory` for command `resolve_directory`: expected a whole number from 0 to "
       "18446744073709551615"},
  };
  for (const auto& c : errors) EXPECT_EQ(call("path", c.command, c.args).error(), c.error) << c.args.dump();
}

using velmo::testing::Env;

// The expected map shows the rules. "$HOME/" and a bare "$HOME" become the home folder, and
// absolute paths are kept. Surrounding blanks and a CR are tolerated, and an escaped quote is
// unescaped. "$HOMEX", relative paths, unquoted values, comment lines and lines without "=" are
// all dropped.
TEST(UserDirs, ParsesTheXdgUserDirsFile) {
  const std::string text =
      "# This file is written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "  XDG_DOWNLOAD_DIR=\"$HOME/Down loads\"  \r\n"
      "XDG_MUSIC_DIR=\"/srv/music\"\n"
      "XDG_VIDEOS_DIR=\"$HOME\"\n"
      "XDG_PICTURES_DIR=\"$HOMEX/p\"\n"         // not $HOME
      "XDG_TEMPLATES_DIR=\"relative/t\"\n"      // neither $HOME/ nor absolute
      "XDG_PUBLICSHARE_DIR=\"$HOME/a\\\"b\"\n"  // an escaped quote
      "XDG_DOCUMENTS_DIR=$HOME/unquoted\n"
      "BROKEN\n";
  EXPECT_EQ(parse_user_dirs(text, "/home/u"), (std::map<std::string, std::string>{
                                                  {"XDG_DESKTOP_DIR", "/home/u/Schreibtisch"},
                                                  {"XDG_DOWNLOAD_DIR", "/home/u/Down loads"},
                                                  {"XDG_MUSIC_DIR", "/srv/music"},
                                                  {"XDG_VIDEOS_DIR", "/home/u"},
                                                  {"XDG_PUBLICSHARE_DIR", "/home/u/a\"b"},
                                              }));
}

class ResolveDirectoryTest : public CorePluginsTest {
 protected:
  // The file names only music and documents; documents is written with a trailing slash.
  void SetUp() override {
    CorePluginsTest::SetUp();
    root_ = std::filesystem::temp_directory_path() / ("velmo-dirs-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_ / "config");
    std::ofstream(root_ / "config" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
                                                          "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\n";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST_F(ResolveDirectoryTest, FoldersOfThisDesktop) {
  const std::string config = (root_ / "config").string();
  // Entries given std::nullopt are meant to be absent, as the fallbacks below show: Data under
  // HOME/.local/share, and Temp as "/tmp".
  Env env{{"HOME", "/home/u"},           {"XDG_CONFIG_HOME", config},        {"XDG_DATA_HOME", std::nullopt},
          {"XDG_CACHE_HOME", "/c/"},     {"XDG_RUNTIME_DIR", "/run/user/7"}, {"TMPDIR", std::nullopt},
          {"XDG_BIN_HOME", std::nullopt}};
  // Resource resolves to the folder of the running test program.
  const std::string exe_dir = path::dirname(current_executable().value());
  struct DirCase {
    path::BaseDirectory dir;
    std::string folder;
  };
  using D = path::BaseDirectory;
  // Trailing slashes are removed, so "/c/" gives "/c" and "Dokumente/" gives "Dokumente". App
  // folders append the identifier set in the fixture's config, and AppLog adds "logs" under
  // AppData. Desktop falls back to HOME/Desktop even though the file does not name it.
  const DirCase cases[] = {
      {D::Audio, "/home/u/Musik"},
      {D::Cache, "/c"},
      {D::Config, config},
      {D::Data, "/home/u/.local/share"},
      {D::LocalData, "/home/u/.local/share"},
      {D::Document, "/home/u/Dokumente"},
      {D::Resource, exe_dir},
      {D::Temp, "/tmp"},
      {D::AppConfig, config + "/io.example.kalvoren"},
      {D::AppData, "/home/u/.local/share/io.example.kalvoren"},
      {D::AppLocalData, "/home/u/.local/share/io.example.kalvoren"},
      {D::AppCache, "/c/io.example.kalvoren"},
      {D::AppLog, "/home/u/.local/share/io.example.kalvoren/logs"},
      {D::Desktop, "/home/u/Desktop"},
      {D::Executable, "/home/u/.local/bin"},
      {D::Font, "/home/u/.local/share/fonts"},
      {D::Home, "/home/u"},
      {D::Runtime, "/run/user/7"},
  };
  for (const auto& c : cases) {
    // The command takes the enum as its integer value.
    EXPECT_EQ(value("path", "resolve_directory", {{"directory", static_cast<int>(c.dir)}}), c.folder)
        << path::base_directory_name(c.dir);
  }
  // Folders that the desktop does not name are errors, not guesses.
  for (D dir : {D::Download, D::Picture, D::Public, D::Video, D::Template}) {
    // Each error names the folder through base_directory_name.
    EXPECT_EQ(call("path", "resolve_directory", {{"directory", static_cast<int>(dir)}}).error(),
              "the folder `" + std::string(path::base_directory_name(dir)) + "` is not known on this desktop");
  }
  // A path given with the folder is joined to it.
  EXPECT_EQ(value("path", "resolve_directory", {{"directory", static_cast<int>(D::AppData)}, {"path", "db/../x.json"}}),
            "/home/u/.local/share/io.example.kalvoren/x.json");
}

TEST_F(ResolveDirectoryTest, WithoutHomeOrRuntimeFolder) {
  // Without HOME, every folder derived from it fails. The relative XDG_DATA_HOME does not rescue
  // AppData.
  Env env{{"HOME", std::nullopt},
          {"XDG_CONFIG_HOME", std::nullopt},
          {"XDG_DATA_HOME", "relative/data"},
          {"XDG_RUNTIME_DIR", std::nullopt},
          {"TMPDIR", "/var/tmp"}};
  using D = path::BaseDirectory;
  for (D dir : {D::Home, D::Config, D::AppData, D::Runtime, D::Desktop, D::Audio}) {
    EXPECT_FALSE(call("path", "resolve_directory", {{"directory", static_cast<int>(dir)}}).ok())
        << path::base_directory_name(dir);
  }
  // With TMPDIR set, Temp uses it instead of "/tmp".
  EXPECT_EQ(value("path", "resolve_directory", {{"directory", static_cast<int>(D::Temp)}}), "/var/tmp");
}

TEST(ResourceDir, InstalledProgramsFindTheirResourcesUnderUsrLib) {
  struct DirCase {
    std::optional<std::string> executable;
    std::optional<std::string> folder;
  };
  // An executable under /usr/bin maps to /usr/lib plus the product name. One elsewhere uses its
  // own folder. A relative or unknown executable gives no folder.
  const DirCase cases[] = {
      {"/usr/bin/kalvoren", "/usr/lib/Kalvoren"},
      {"/opt/kalvoren/kalvoren", "/opt/kalvoren"},
      {"relative/kalvoren", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path::resource_dir({"io.example", "Kalvoren", c.executable}), c.folder) << c.executable.value_or("none");
  }
}

}  // namespace
}  // namespace velmo::core_plugins_test
