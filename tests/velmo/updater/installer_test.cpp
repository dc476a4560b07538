#include "velmo/updater/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "tests/velmo/updater/zip_builder.h"
#include "velmo/updater/updater.h"

namespace velmo::updater {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::ZipEntry;

std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// A fresh folder for one test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    char path[] = "/tmp/updater_test_XXXXXX";
    path_ = mkdtemp(path);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(path_)) out.push_back(fs::relative(e.path(), path_).string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path path_;
};

TEST(Installer, ClassifiedByFirstBytes) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::optional<PayloadKind> kind;
  } cases[] = {
      {bytes({0x50, 0x4B, 0x03, 0x04}), PayloadKind::Zip},
      {bytes({0x50, 0x4B, 0x05, 0x06, 0}), PayloadKind::Zip},
      {bytes({0x50, 0x4B, 0x07, 0x08}), PayloadKind::Zip},
      {bytes({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}), PayloadKind::Zip},
      {bytes({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03}), std::nullopt},
      {bytes({0x50, 0x4B, 0x03}), std::nullopt},
      {bytes({0x4D, 0x5A}), PayloadKind::Nsis},
      {bytes({0x4D, 0x5A, 0x50, 0x4B, 0x03, 0x04}), PayloadKind::Nsis},
      {bytes({0x4D}), std::nullopt},
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), PayloadKind::Msi},
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}), std::nullopt},
      {bytes({0x7F, 0x45, 0x4C, 0x46}), std::nullopt},
      {bytes({}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto kind = classify_payload(c.data);
    if (c.kind) {
      ASSERT_TRUE(kind);
      EXPECT_EQ(*kind, *c.kind);
    } else {
      ASSERT_FALSE(kind);
      EXPECT_EQ(kind.error().message, "invalid updater binary format");
    }
  }
}

TEST(Installer, ArgumentEscaping) {
  struct Case {
    const char* arg;
    const char* nsis;
    const char* msi;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"", R"("")", R"("""")"},
      {R"(C:\Program Files\Kalvoren\)", R"("C:\Program Files\Kalvoren\\")", R"(""C:\Program Files\Kalvoren\"")"},
      {"--flag=a b", R"("--flag=a b")", R"(--flag=""a b"")"},
      {"a/b", R"("a/b")", "a/b"},
      {"tab\there", "\"tab\there\"", "tab\there"},
      {R"(say "hi")", R"("say \"hi\"")", R"(""say """"hi"""""")"},
      {R"(a\\"b)", R"(a\\\\\"b)", R"(""a\\""""b"")"},
      {R"(-x="q")", R"(-x=\"q\")", R"(-x=""""""q"""""")"},
      {R"(C:\dir\)", R"(C:\dir\)", R"(C:\dir\)"},
      {"-novalue x", R"("-novalue x")", R"(""-novalue x"")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nsis_escape(c.arg), c.nsis) << c.arg;
    EXPECT_EQ(msi_escape(c.arg), c.msi) << c.arg;
  }
}

TEST(Installer, CommandLines) {
  const std::vector<std::string> program_args = {"--x=a b", "kalvoren://open"};
  const std::vector<std::string> none;
  struct Case {
    InstallMode mode;
    const char* nsis;
    const char* msi;
  } cases[] = {
      {InstallMode::Passive, R"(/P /R /UPDATE /ARGS "--x=a b" "kalvoren://open" /X)",
       R"(/i "/t/K.msi" /passive /promptrestart /X AUTOLAUNCHAPP=True LAUNCHAPPARGS="--x=""a b"" kalvoren://open")"},
      {InstallMode::Quiet, R"(/S /R /UPDATE /ARGS "--x=a b" "kalvoren://open" /X)",
       R"(/i "/t/K.msi" /quiet /promptrestart /X AUTOLAUNCHAPP=True LAUNCHAPPARGS="--x=""a b"" kalvoren://open")"},
      {InstallMode::BasicUi, R"(/UPDATE /ARGS "--x=a b" "kalvoren://open" /X)",
       R"(/i "/t/K.msi" /qb+ /promptrestart /X AUTOLAUNCHAPP=True LAUNCHAPPARGS="--x=""a b"" kalvoren://open")"},
  };
  for (const auto& c : cases) {
    auto nsis = nsis_launch("/t/K.exe", c.mode, program_args, {"/X"});
    EXPECT_EQ(nsis.program, "/t/K.exe");
    EXPECT_EQ(nsis.parameters(), c.nsis);
    auto msi = msi_launch("/t/K.msi", c.mode, program_args, {"/X"}, std::string("C:\\Windows"));
    EXPECT_EQ(msi.program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(msi.parameters(), c.msi);
  }
  auto bare = nsis_launch("/t/K.exe", InstallMode::Passive, none, none);
  EXPECT_EQ(bare.arguments, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}));
  EXPECT_EQ(msi_launch("/t/K.msi", InstallMode::Passive, none, none, std::nullopt).program, "msiexec.exe");
  EXPECT_EQ(msi_launch("/t/K.msi", InstallMode::Passive, none, none, std::nullopt).parameters(),
            R"(/i "/t/K.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
}

TEST(Installer, TemporaryNames) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto s = random_name_suffix();
    ASSERT_EQ(s.size(), 6u);
    for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << s;
    seen.insert(s);
  }
  EXPECT_GT(seen.size(), 190u);  // drawn, not fixed
  EXPECT_EQ(installer_file_name("Kalvoren", "0.2.0", PayloadKind::Nsis), "Kalvoren-0.2.0-installer.exe");
  EXPECT_EQ(installer_file_name("Kalvoren", "0.2.0", PayloadKind::Msi), "Kalvoren-0.2.0-installer.msi");

  TempFolder tmp;
  // A name that exists is drawn again; the folder is new and private.
  fs::create_directory(tmp.path() / "Kalvoren-0.2.0-updater-AAAAAA");
  fs::create_symlink("/nonexistent", tmp.path() / "Kalvoren-0.2.0-updater-BBBBBB");
  const char* draws[] = {"AAAAAA", "BBBBBB", "CCCCCC"};
  int next = 0;
  auto folder = make_update_folder(tmp.path(), "Kalvoren", "0.2.0", [&] { return std::string(draws[next++]); });
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, tmp.path() / "Kalvoren-0.2.0-updater-CCCCCC");
  EXPECT_EQ(next, 3);
  struct stat st;
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Every draw taken: the attempts end.
  int attempts = 0;
  auto full = make_update_folder(tmp.path(), "Kalvoren", "0.2.0", [&] {
    ++attempts;
    return std::string("AAAAAA");
  });
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "too many temporary files exist");
  EXPECT_EQ(attempts, 65536);

  // A relative parent is made absolute.
  auto cwd = fs::current_path();
  fs::current_path(tmp.path());
  auto relative = make_update_folder(".", "P", "1.0.0", [] { return std::string("ZZZZZZ"); });
  fs::current_path(cwd);
  ASSERT_TRUE(relative);
  EXPECT_TRUE(relative->is_absolute());
}

TEST(Installer, ZipEntriesOutsideTheFolderAreRefused) {
  const std::vector<std::vector<ZipEntry>> hostile = {
      {{"ok.exe", "x"}, {"../escape.exe", "x"}},
      {{"/abs.exe", "x"}},
      {{"a/../../escape.exe", "x"}},
      {{"a\\..\\..\\escape.exe", "x"}},
      {{"C:/escape.exe", "x"}},
      {{"link.exe", "/etc/passwd", S_IFLNK | 0777}},
      {{"fifo", "", S_IFIFO | 0644}},
  };
  for (const auto& entries : hostile) {
    TempFolder tmp;
    fs::path parent = tmp.path();
    fs::create_directory(parent / "new");
    auto r = extract_zip(make_zip(entries), parent / "new");
    EXPECT_FALSE(r) << entries.back().name;
    // Nothing outside the new folder, and no link inside it.
    for (auto& name : tmp.names()) {
      EXPECT_TRUE(name == "new" || name.starts_with("new/")) << name;
      EXPECT_FALSE(fs::is_symlink(parent / name)) << name;
    }
  }
}

TEST(Installer, ZipExtractionAndPick) {
  TempFolder tmp;
  auto zip = make_zip({{"readme.txt", "r"},
                       {"bin/", ""},
                       {"bin/inner.exe", "i"},
                       {"Kalvoren-setup.exe", "#!/bin/sh\n", S_IFREG | 0755}});
  ASSERT_TRUE(extract_zip(zip, tmp.path()));
  EXPECT_EQ(tmp.names(), (std::vector<std::string>{"Kalvoren-setup.exe", "bin", "bin/inner.exe", "readme.txt"}));
  struct stat st;
  ASSERT_EQ(::stat((tmp.path() / "Kalvoren-setup.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto picked = pick_installer(tmp.path());
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->path, tmp.path() / "Kalvoren-setup.exe");
  EXPECT_EQ(picked->kind, PayloadKind::Nsis);

  // The extension comparison is exact.
  TempFolder caps;
  ASSERT_TRUE(extract_zip(make_zip({{"notes.txt", "t"}, {"SETUP.EXE", "x"}, {"setup.Msi", "x"}}), caps.path()));
  auto none = pick_installer(caps.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "binary for the current target not found in the archive");

  TempFolder msi;
  ASSERT_TRUE(extract_zip(make_zip({{"p.msi", "m"}}), msi.path()));
  EXPECT_EQ(pick_installer(msi.path())->kind, PayloadKind::Msi);
}

TEST(Installer, ZipLimits) {
  std::vector<ZipEntry> many;
  for (int i = 0; i < 3000; ++i) many.push_back({"f" + std::to_string(i) + ".txt", "x"});
  TempFolder ok_folder;
  EXPECT_TRUE(extract_zip(make_zip(many), ok_folder.path()));
  EXPECT_EQ(ok_folder.names().size(), 3000u);

  TempFolder limited;
  EXPECT_FALSE(extract_zip(make_zip(many), limited.path(), ZipLimits{.max_entries = 2999}));
  EXPECT_TRUE(limited.names().empty());
  TempFolder big;
  EXPECT_FALSE(extract_zip(make_zip({{"a.exe", std::string(5000, 'a')}}), big.path(),
                           ZipLimits{.max_entries = 10, .max_total_size = 4999}));
  EXPECT_TRUE(big.names().empty());

  TempFolder garbage;
  auto zip = make_zip({{"a.exe", "abc"}});
  zip.resize(zip.size() / 2);
  EXPECT_FALSE(extract_zip(zip, garbage.path()));
}

// install() with the launch and the exit recorded instead of carried out.
struct RecordedHandOver {
  std::vector<std::string> events;
  std::optional<Launch> launch;
  HandOver hand_over(const fs::path& temp, std::optional<std::string> system_root = std::nullopt) {
    HandOver h;
    h.temp_dir = temp;
    h.launch = [this](const Launch& l) {
      events.push_back("launch");
      launch = l;
    };
    h.exit = [this](int code) { events.push_back("exit " + std::to_string(code)); };
    h.getenv = [system_root](const char*) { return system_root; };
    h.draw_name = [] { return std::string("Ab3xYz"); };
    return h;
  }
};

UpdateInfo update_info(std::vector<std::string>* events) {
  UpdateInfo info;
  info.app_name = "Kalvoren";
  info.version = "0.2.0";
  info.program_args = {"/opt/kalvoren/Kalvoren", "C:\\Users\\A B\\", "--x=1 2"};
  info.on_before_exit = std::make_shared<std::function<void()>>([events] { events->push_back("hook"); });
  return info;
}

TEST(Installer, HandOverOfEachKind) {
  {
    TempFolder tmp;
    RecordedHandOver rec;
    auto data = bytes({0x4D, 0x5A, 1, 2, 3});
    ASSERT_TRUE(install(update_info(&rec.events), data, rec.hand_over(tmp.path())));
    const auto exe = tmp.path() / "Kalvoren-0.2.0-updater-Ab3xYz" / "Kalvoren-0.2.0-installer.exe";
    EXPECT_EQ(rec.events, (std::vector<std::string>{"hook", "launch", "exit 0"}));
    EXPECT_EQ(rec.launch->program, exe.string());
    EXPECT_EQ(rec.launch->parameters(), R"(/P /R /UPDATE /ARGS "C:\Users\A B\\" "--x=1 2")");
    EXPECT_EQ(fs::file_size(exe), 5u);
  }
  {
    TempFolder tmp;
    RecordedHandOver rec;
    auto data = bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 9});
    ASSERT_TRUE(install(update_info(&rec.events), data, rec.hand_over(tmp.path(), "C:\\Windows")));
    const auto msi = tmp.path() / "Kalvoren-0.2.0-updater-Ab3xYz" / "Kalvoren-0.2.0-installer.msi";
    EXPECT_EQ(rec.launch->program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(rec.launch->parameters(), "/i \"" + msi.string() +
                                            R"(" /passive /promptrestart AUTOLAUNCHAPP=True )"
                                            R"(LAUNCHAPPARGS="""C:\Users\A B\"" --x=""1 2""")");
  }
  {
    TempFolder tmp;
    RecordedHandOver rec;
    ASSERT_TRUE(
        install(update_info(&rec.events), make_zip({{"a.txt", "t"}, {"setup.exe", "s"}}), rec.hand_over(tmp.path())));
    EXPECT_EQ(rec.launch->program, (tmp.path() / "Kalvoren-0.2.0-updater-Ab3xYz" / "setup.exe").string());
  }
}

TEST(Installer, FailuresBeforeTheLaunch) {
  struct Case {
    std::vector<std::uint8_t> data;
    const char* error;
    bool folder_made;
  } cases[] = {
      {bytes({0x4D}), "invalid updater binary format", false},
      {bytes({}), "invalid updater binary format", false},
      {make_zip({{"a.txt", "t"}, {"SETUP.EXE", "s"}}), "binary for the current target not found in the archive", true},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    RecordedHandOver rec;
    auto r = install(update_info(&rec.events), c.data, rec.hand_over(tmp.path()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(!tmp.names().empty(), c.folder_made);
  }
}

}  // namespace
}  // namespace velmo::updater
