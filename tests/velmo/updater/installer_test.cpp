/*
 * Tests the updater's install stage: recognising a payload by its first bytes, quoting arguments
 * in the Nsis and Msi styles, building launch command lines, making a private temporary folder,
 * extracting a zip and picking an installer from it, and the full install() hand-over. install()
 * is driven through RecordedHandOver, whose callbacks record the launch and the exit instead of
 * carrying them out. Each test can then check the order of hook, launch and exit, and the files
 * left on disk. TempFolder gives every test its own directory under /tmp and removes it
 * afterwards.
 */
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

// Builds byte vectors from int literals, so tests can write signatures as plain numbers.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// A fresh folder for one test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X's in place and creates the folder with mode 0700. The buffer is
    // local, so path_ keeps its own copy of the name.
    char path[] = "/tmp/updater_test_XXXXXX";
    path_ = mkdtemp(path);
  }
  // remove_all runs in the destructor, so extracted files and update folders are deleted even
  // after a failed assertion.
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // Returns every entry below the folder as a sorted relative path, so a folder comes before its
  // contents, for example bin before bin/inner.exe.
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
      {bytes({0x7F, 0x45, 0x4C, 0x46, 2, 1}), PayloadKind::Executable},
      {bytes({0x7F, 0x45, 0x4C}), std::nullopt},
      {bytes({'#', '!'}), PayloadKind::Executable},
      {bytes({'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h'}), PayloadKind::Executable},
      {bytes({'#', ' ', '!'}), std::nullopt},
      {bytes({'h', 'e', 'l', 'l', 'o'}), std::nullopt},
      {bytes({'#'}), std::nullopt},
      {bytes({}), std::nullopt},
  };
  // Each signature is also given a byte short, and that must be refused, as must empty input, all
  // with the same message. The first match counts from offset 0: an Nsis lead followed by zip
  // bytes stays Nsis. The script marker must be the first two bytes, so "# !" is refused.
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
  // Per the cases: nsis_escape wraps an argument in quotes only when it is empty or holds a space,
  // tab or slash. It escapes each quote with a backslash, doubles the backslashes before a quote,
  // and doubles a trailing backslash inside the wrap. msi_escape wraps with "" when the argument
  // is empty or holds a space or quote, starting after the first '=' when there is one. It turns
  // each quote into four and leaves backslashes, slashes and tabs alone.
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
  // The mode changes only the leading switches. Passive gives /P /R and /passive, Quiet gives /S
  // /R and /quiet, and BasicUi gives nothing and /qb+. Program arguments follow /ARGS and the
  // extra arguments come last. For msiexec the program arguments are escaped and joined into one
  // quoted LAUNCHAPPARGS value, so their quotes are doubled.
  for (const auto& c : cases) {
    auto nsis = nsis_launch("/t/K.exe", c.mode, program_args, {"/X"});
    EXPECT_EQ(nsis.program, "/t/K.exe");
    EXPECT_EQ(nsis.parameters(), c.nsis);
    auto msi = msi_launch("/t/K.msi", c.mode, program_args, {"/X"}, std::string("C:\\Windows"));
    ASSERT_TRUE(msi);
    EXPECT_EQ(msi->program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(msi->parameters(), c.msi);
  }
  // With no arguments, Nsis still gets /UPDATE /ARGS and msiexec gets LAUNCHAPPARGS="". The system
  // root is used only to locate msiexec.
  auto bare = nsis_launch("/t/K.exe", InstallMode::Passive, none, none);
  EXPECT_EQ(bare.arguments, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}));
  auto empty_args = msi_launch("/t/K.msi", InstallMode::Passive, none, none, std::string("D:\\WINNT"));
  ASSERT_TRUE(empty_args);
  EXPECT_EQ(empty_args->parameters(), R"(/i "/t/K.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
}

// msiexec only ever by an absolute path: a bare or relative name would be
// looked up in the working folder.
TEST(Installer, MsiProgramIsAlwaysAnAbsolutePath) {
  struct Case {
    std::optional<std::string> system_root;
    const char* program;  // nullptr: refused
  } cases[] = {
      {"C:\\Windows", "C:\\Windows\\System32\\msiexec.exe"},
      {"c:\\winnt", "c:\\winnt\\System32\\msiexec.exe"},
      {"\\\\server\\share\\Windows", "\\\\server\\share\\Windows\\System32\\msiexec.exe"},
      {std::nullopt, nullptr},
      {"", nullptr},
      {"Windows", nullptr},
      {"..\\Windows", nullptr},
      {"\\Windows", nullptr},
      {"C:Windows", nullptr},
      {"C:/Windows", nullptr},
      {"/usr/lib", nullptr},
      {"\\\\server", nullptr},
      {"\\\\\\share", nullptr},
  };
  // Accepted roots start with a drive letter and a backslash, in either case, or with a UNC prefix
  // naming both a server and a share. Refused roots are an unset or empty value, a bare or
  // relative name, a root-relative \Windows, a drive-relative C:Windows, forward slashes, a server
  // alone, and a share without a server.
  for (const auto& c : cases) {
    auto launch = msi_launch("/t/K.msi", InstallMode::Passive, {}, {}, c.system_root);
    const auto shown = c.system_root.value_or("<unset>");
    if (c.program) {
      ASSERT_TRUE(launch) << shown;
      EXPECT_EQ(launch->program, c.program) << shown;
    } else {
      EXPECT_FALSE(launch) << shown;
    }
  }
}

// On a system that starts the installer itself the arguments go over as a
// list: nothing is quoted for another parser.
TEST(Installer, ExecutableLaunchPassesArgumentsAsTheyAre) {
  // Arguments that the quoting functions would rewrite (spaces, a slash, an empty string, quotes,
  // a trailing backslash) must arrive unchanged here.
  const std::vector<std::string> program_args = {"--profile=a b", "a/b", "", R"(say "hi")", R"(C:\dir\)"};
  struct Case {
    InstallMode mode;
    std::vector<std::string> head;
  } cases[] = {
      {InstallMode::Passive, {"/P", "/R", "/UPDATE", "/ARGS"}},
      {InstallMode::Quiet, {"/S", "/R", "/UPDATE", "/ARGS"}},
      {InstallMode::BasicUi, {"/UPDATE", "/ARGS"}},
  };
  for (const auto& c : cases) {
    // Extra arguments follow the program arguments, in the same order as in the quoted command
    // lines.
    auto launch = installer_launch(PayloadKind::Executable, "/t/K", c.mode, program_args, {"--extra"}, std::nullopt);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->program, "/t/K");
    auto expected = c.head;
    expected.insert(expected.end(), program_args.begin(), program_args.end());
    expected.push_back("--extra");
    EXPECT_EQ(launch->arguments, expected);
  }
  // A Zip payload gets no launch of its own.
  EXPECT_FALSE(installer_launch(PayloadKind::Zip, "/t/K.zip", InstallMode::Passive, {}, {}, std::nullopt));
}

TEST(Installer, KindsEachSystemStarts) {
  struct Case {
    PayloadKind kind;
    bool windows;
    bool linux;
  } cases[] = {
      {PayloadKind::Nsis, true, false},
      {PayloadKind::Msi, true, false},
      {PayloadKind::Executable, false, true},
      {PayloadKind::Zip, false, false},
  };
  // Nsis and Msi can be started only on windows, Executable only on linux, and Zip on neither.
  for (const auto& c : cases) {
    EXPECT_EQ(can_start(c.kind, "windows"), c.windows) << payload_kind_name(c.kind);
    EXPECT_EQ(can_start(c.kind, "linux"), c.linux) << payload_kind_name(c.kind);
  }
}

TEST(Installer, TemporaryNames) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto s = random_name_suffix();
    ASSERT_EQ(s.size(), 6u);
    for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << s;
    seen.insert(s);
  }
  // Six alphanumeric characters make more than ten repeats in 200 draws very unlikely, so a fixed
  // or barely varying suffix fails here.
  EXPECT_GT(seen.size(), 190u);  // drawn, not fixed
  EXPECT_EQ(installer_file_name("Kalvoren", "0.2.0", PayloadKind::Nsis), "Kalvoren-0.2.0-installer.exe");
  EXPECT_EQ(installer_file_name("Kalvoren", "0.2.0", PayloadKind::Msi), "Kalvoren-0.2.0-installer.msi");
  EXPECT_EQ(installer_file_name("Kalvoren", "0.2.0", PayloadKind::Executable), "Kalvoren-0.2.0-installer");

  TempFolder tmp;
  // A name that exists is drawn again; the folder is new and private.
  fs::create_directory(tmp.path() / "Kalvoren-0.2.0-updater-AAAAAA");
  fs::create_symlink("/nonexistent", tmp.path() / "Kalvoren-0.2.0-updater-BBBBBB");
  const char* draws[] = {"AAAAAA", "BBBBBB", "CCCCCC"};
  int next = 0;
  // Folder names are parent/app-version-updater-suffix. Each taken name makes the call draw again,
  // so the draws are used in order until CCCCCC succeeds.
  auto folder = make_update_folder(tmp.path(), "Kalvoren", "0.2.0", [&] { return std::string(draws[next++]); });
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, tmp.path() / "Kalvoren-0.2.0-updater-CCCCCC");
  EXPECT_EQ(next, 3);
  struct stat st;
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  // Mode 0700: only the owner may list, enter or write the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Every draw taken: the attempts end.
  int attempts = 0;
  // This draw always returns a taken name, and the call gives up after exactly 65536 attempts.
  auto full = make_update_folder(tmp.path(), "Kalvoren", "0.2.0", [&] {
    ++attempts;
    return std::string("AAAAAA");
  });
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "too many temporary files exist");
  EXPECT_EQ(attempts, 65536);

  // A relative parent is made absolute.
  auto cwd = fs::current_path();
  // The working folder is restored before the assertions, so a failure does not leave it changed
  // for the tests that follow.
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
  // Each list holds one entry that would land outside the new folder or is not a regular file: a
  // parent step, an absolute path, a step out through a subfolder, the same with backslashes, a
  // drive letter, a symlink, and a FIFO.
  for (const auto& entries : hostile) {
    TempFolder tmp;
    const fs::path& parent = tmp.path();
    fs::create_directory(parent / "new");
    // Extraction goes into parent/new, so anything that shows up beside new in parent is an
    // escape. In the first list a good entry comes before the bad one and may remain inside new.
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
  // Directory entries such as bin/ become folders, and nested files are written inside them.
  ASSERT_TRUE(extract_zip(zip, tmp.path()));
  EXPECT_EQ(tmp.names(), (std::vector<std::string>{"Kalvoren-setup.exe", "bin", "bin/inner.exe", "readme.txt"}));
  struct stat st;
  ASSERT_EQ(::stat((tmp.path() / "Kalvoren-setup.exe").c_str(), &st), 0);
  // The archive gave this file 0755, yet it ends up 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Of the two .exe files, the top-level one is picked. Its kind comes from the extension, Nsis,
  // even though its content is a script.
  auto picked = pick_installer(tmp.path());
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->path, tmp.path() / "Kalvoren-setup.exe");
  EXPECT_EQ(picked->kind, PayloadKind::Nsis);

  // The extension comparison is exact.
  TempFolder caps;
  // SETUP.EXE and setup.Msi differ from the accepted extensions only in letter case, and they are
  // passed over.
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
  many.reserve(3000);
  for (int i = 0; i < 3000; ++i) many.push_back({"f" + std::to_string(i) + ".txt", "x"});
  TempFolder ok_folder;
  // 3000 entries pass under the default limits.
  EXPECT_TRUE(extract_zip(make_zip(many), ok_folder.path()));
  EXPECT_EQ(ok_folder.names().size(), 3000u);

  TempFolder limited;
  // A limit one below the entry count refuses the archive before any file is written, so the
  // folder stays empty.
  EXPECT_FALSE(extract_zip(make_zip(many), limited.path(), ZipLimits{.max_entries = 2999}));
  EXPECT_TRUE(limited.names().empty());
  TempFolder big;
  // A 5000-byte entry against a 4999-byte total limit is refused the same way, and nothing is
  // written.
  EXPECT_FALSE(extract_zip(make_zip({{"a.exe", std::string(5000, 'a')}}), big.path(),
                           ZipLimits{.max_entries = 10, .max_total_size = 4999}));
  EXPECT_TRUE(big.names().empty());

  TempFolder garbage;
  auto zip = make_zip({{"a.exe", "abc"}});
  // Halving the archive cuts off its end, where a zip keeps its central directory, so the archive
  // cannot be read.
  zip.resize(zip.size() / 2);
  EXPECT_FALSE(extract_zip(zip, garbage.path()));
}

// install() with the launch and the exit recorded instead of carried out.
struct RecordedHandOver {
  // Events from the hand-over callbacks and from the UpdateInfo hooks share this list, which lets
  // the tests check their relative order.
  std::vector<std::string> events;
  std::optional<Launch> launch;
  // launch records the Launch and returns the given result, so a failed launch can be simulated.
  // exit records the code instead of ending the test process. getenv answers every name with
  // system_root. draw_name is fixed, so the folder name is known in advance. The lambdas capture
  // this, so the recorder must outlive install().
  HandOver hand_over(const fs::path& temp, std::string target,
                     const std::optional<std::string>& system_root = std::nullopt,
                     const Result<void>& launched = ok()) {
    HandOver h;
    h.temp_dir = temp;
    h.target = std::move(target);
    h.launch = [this, launched](const Launch& l) {
      events.push_back("launch");
      launch = l;
      return launched;
    };
    h.exit = [this](int code) { events.push_back("exit " + std::to_string(code)); };
    h.getenv = [system_root](const char*) { return system_root; };
    h.draw_name = [] { return std::string("Ab3xYz"); };
    return h;
  }
};

// The hooks push onto the same list as the hand-over. The first program argument is dropped from
// every launch checked below.
UpdateInfo update_info(std::vector<std::string>* events) {
  UpdateInfo info;
  info.app_name = "Kalvoren";
  info.version = "0.2.0";
  info.program_args = {"/opt/kalvoren/Kalvoren", "C:\\Users\\A B\\", "--x=1 2"};
  info.on_before_exit = std::make_shared<std::function<void()>>([events] { events->push_back("hook"); });
  info.on_launch_failed = std::make_shared<std::function<void()>>([events] { events->push_back("shown again"); });
  return info;
}

// install() makes its folder under temp_dir using the fixed draw Ab3xYz.
const fs::path FOLDER = "Kalvoren-0.2.0-updater-Ab3xYz";

TEST(Installer, WindowsHandOverOfEachKind) {
  {
    TempFolder tmp;
    RecordedHandOver rec;
    auto data = bytes({0x4D, 0x5A, 1, 2, 3});
    // An Nsis payload is written into the folder as app-version-installer.exe and launched
    // directly. The hook runs before the launch, and exit 0 follows a successful one.
    ASSERT_TRUE(install(update_info(&rec.events), data, rec.hand_over(tmp.path(), "windows")));
    const auto exe = tmp.path() / FOLDER / "Kalvoren-0.2.0-installer.exe";
    EXPECT_EQ(rec.events, (std::vector<std::string>{"hook", "launch", "exit 0"}));
    EXPECT_EQ(rec.launch->program, exe.string());
    // The trailing backslash is doubled because nsis_escape wraps this argument for its space.
    EXPECT_EQ(rec.launch->parameters(), R"(/P /R /UPDATE /ARGS "C:\Users\A B\\" "--x=1 2")");
    EXPECT_EQ(fs::file_size(exe), 5u);
  }
  {
    TempFolder tmp;
    RecordedHandOver rec;
    auto data = bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 9});
    // An Msi payload needs the system root to locate msiexec, and the program arguments go into
    // LAUNCHAPPARGS with doubled quotes.
    ASSERT_TRUE(install(update_info(&rec.events), data, rec.hand_over(tmp.path(), "windows", "C:\\Windows")));
    const auto msi = tmp.path() / FOLDER / "Kalvoren-0.2.0-installer.msi";
    EXPECT_EQ(rec.launch->program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(rec.launch->parameters(), "/i \"" + msi.string() +
                                            R"(" /passive /promptrestart AUTOLAUNCHAPP=True )"
                                            R"(LAUNCHAPPARGS="""C:\Users\A B\"" --x=""1 2""")");
  }
  {
    TempFolder tmp;
    RecordedHandOver rec;
    // A zip payload is extracted into the folder, and its setup.exe is launched while a.txt is
    // passed over.
    ASSERT_TRUE(install(update_info(&rec.events), make_zip({{"a.txt", "t"}, {"setup.exe", "s"}}),
                        rec.hand_over(tmp.path(), "windows")));
    EXPECT_EQ(rec.launch->program, (tmp.path() / FOLDER / "setup.exe").string());
  }
}

TEST(Installer, ExecutableHandOver) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    fs::path installer;  // within the folder
  } cases[] = {
      {"script", bytes({'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}), "Kalvoren-0.2.0-installer"},
      {"ELF", bytes({0x7F, 'E', 'L', 'F', 2, 1, 1, 0}), "Kalvoren-0.2.0-installer"},
      // The first installer in the archive's order; a text and a folder
      // before it are passed over; the archive's mode does not matter.
      {"archive",
       make_zip({{"readme.txt", "r"},
                 {"bin/", ""},
                 {"bin/x", "#!/bin/sh\n", S_IFREG | 0755},
                 {"install", "#!/bin/sh\n", S_IFREG | 0644},
                 {"second",
                  "\x7f"
                  "ELF"}}),
       "install"},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    RecordedHandOver rec;
    // On linux each case is launched directly, with the argument list unquoted.
    auto r = install(update_info(&rec.events), c.data, rec.hand_over(tmp.path(), "linux"));
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    const auto path = tmp.path() / FOLDER / c.installer;
    EXPECT_EQ(rec.events, (std::vector<std::string>{"hook", "launch", "exit 0"})) << c.what;
    EXPECT_EQ(rec.launch->program, path.string()) << c.what;
    EXPECT_EQ(rec.launch->arguments,
              (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "C:\\Users\\A B\\", "--x=1 2"}))
        << c.what;
    struct stat st;
    // lstat rather than stat, so a symlink at the installer's path would not count as a regular
    // file.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
    // The installer is 0700 in every case, including the archive's install entry stored as 0644,
    // and the folder is 0700 too.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
    ASSERT_EQ(::stat((tmp.path() / FOLDER).c_str(), &st), 0) << c.what;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
  }
}

TEST(Installer, FailuresBeforeTheLaunch) {
  const auto mz = bytes({0x4D, 0x5A, 0x90, 0});
  const auto ole = bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0});
  struct Case {
    const char* what;
    const char* target;
    std::vector<std::uint8_t> data;
    const char* error;  // its beginning
    bool folder_made;
  } cases[] = {
      {"one byte", "linux", bytes({0x4D}), "invalid updater binary format", false},
      {"nothing", "windows", bytes({}), "invalid updater binary format", false},
      {"NSIS here", "linux", mz, "an installer of kind nsis cannot be started", false},
      {"MSI here", "linux", ole, "an installer of kind msi cannot be started", false},
      {"executable on Windows", "windows", bytes({'#', '!', '/'}), "an installer of kind executable cannot", false},
      {"archive of an .exe", "linux", make_zip({{"setup.exe", std::string(mz.begin(), mz.end())}}),
       "the archive's installer cannot be started", false},
      {"NSIS before an executable", "linux",
       make_zip({{"a.txt", "t"}, {"setup.exe", "MZ.."}, {"install", "#!/bin/sh\n", S_IFREG | 0755}}),
       "the archive's installer cannot be started", false},
      {"archive without an installer", "linux", make_zip({{"a.txt", "t"}, {"SETUP.EXE", "s"}}),
       "binary for the current target not found in the archive", false},
      // An archive the extraction would refuse is refused before anything
      // is written.
      {"a link that looks like an installer", "linux", make_zip({{"install", "#!/bin/sh\n", S_IFLNK | 0777}}),
       "archive entry is not a plain file", false},
      {"an entry outside the folder", "linux",
       make_zip({{"install", "#!/bin/sh\n", S_IFREG | 0755}, {"../escaped", "x"}}), "archive entry outside the folder",
       false},
      // Windows picks by extension once extracted; the comparison is exact.
      {"capitals on Windows", "windows", make_zip({{"a.txt", "t"}, {"SETUP.EXE", "s"}}),
       "binary for the current target not found in the archive", true},
      {"MSI without SYSTEMROOT", "windows", ole, "SYSTEMROOT is not an absolute path", true},
  };
  // Each failure comes before the hook, the launch and the exit, so no event is recorded.
  // folder_made marks the two windows cases that fail only after the folder has been created.
  for (const auto& c : cases) {
    TempFolder tmp;
    RecordedHandOver rec;
    auto r = install(update_info(&rec.events), c.data, rec.hand_over(tmp.path(), c.target));
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.what << ": " << r.error().message;
    EXPECT_TRUE(rec.events.empty()) << c.what;
    // Failures detected from the payload bytes alone, including a zip whose entries extraction
    // would refuse, leave temp_dir empty.
    EXPECT_EQ(!tmp.names().empty(), c.folder_made) << c.what;
  }
}

// The windows are hidden before the launch; a launch that fails shows them
// again and does not end the process.
TEST(Installer, FailedLaunchIsReported) {
  TempFolder tmp;
  RecordedHandOver rec;
  // The launch callback returns this error, and install() passes it up unchanged.
  auto r = install(update_info(&rec.events), bytes({'#', '!', '/', 'x'}),
                   rec.hand_over(tmp.path(), "linux", std::nullopt, Error{"cannot start the installer"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot start the installer");
  // There is no exit event: after the failed launch the on_launch_failed hook runs and the process
  // carries on.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"hook", "launch", "shown again"}));
}

// The system's own launch: a program by its absolute path only, and a spawn
// that fails is reported.
TEST(Installer, SystemLaunchReportsFailures) {
  TempFolder tmp;
  // The real hand-over, whose launch is carried out by the system.
  const auto hand_over = system_hand_over();
  const auto not_executable = tmp.path() / "data";
  ASSERT_TRUE(write_file(not_executable, bytes({'h', 'i'})));
  const auto marker = tmp.path() / "ran";
  // A program found by name in the working folder would create the marker.
  const auto planted = tmp.path() / "msiexec.exe";
  ASSERT_TRUE(write_file(planted, [&] {
    const std::string text = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }()));
  const auto previous = fs::current_path();
  fs::current_path(tmp.path());
  // A bare name, a relative path, and a Windows-style absolute path that does not exist here are
  // each refused.
  for (const char* program : {"msiexec.exe", "./msiexec.exe", "C:\\Windows\\System32\\msiexec.exe"}) {
    EXPECT_FALSE(hand_over.launch(Launch{program, {}})) << program;
  }
  fs::current_path(previous);
  // The data file and a path with no file behind it are both reported as failed launches.
  EXPECT_FALSE(hand_over.launch(Launch{not_executable.string(), {}}));
  EXPECT_FALSE(hand_over.launch(Launch{(tmp.path() / "missing").string(), {}}));
  // The marker's absence shows that the planted script never ran under any of the three program
  // names.
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace velmo::updater
