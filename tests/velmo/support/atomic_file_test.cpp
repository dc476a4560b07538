/*
 * Tests replace_file_content, which saves through a new pending file beside the target, and the
 * helpers that recognise and clean up such files. A save must leave a regular file of mode 0600
 * with the new content and no extra entries, whatever stood at the path. A failed save must leave
 * the old entry and no pending file. Cleanup must remove only regular files with the target's
 * pending name that are not held under an exclusive flock.
 */
#include "velmo/support/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace velmo {
namespace {

namespace fs = std::filesystem;

const std::string FILE_NAME = ".window-state.json";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "atomic-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Names of all entries in the temporary folder, used to check that nothing is left beside the
  // target.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.insert(entry.path().filename().string());
    return out;
  }
  fs::path target() const { return dir_ / FILE_NAME; }

  fs::path dir_;
};

// Whatever is at the path, a save leaves a new regular file of mode 0600 with
// the new content there, and touches nothing a link pointed to.
TEST_F(AtomicFileTest, ReplacesWhateverIsThereWithANewPrivateRegularFile) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& target, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}},
      {"a file readable by all",
       [](const fs::path& t, const fs::path&) {
         write_text(t, "old");
         fs::permissions(t, fs::perms(0644));
       }},
      {"a read-only file",
       [](const fs::path& t, const fs::path&) {
         write_text(t, "old");
         fs::permissions(t, fs::perms(0444));
       }},
      {"a link to a file elsewhere", [](const fs::path& t, const fs::path& e) { fs::create_symlink(e, t); }},
      {"a link to nothing", [](const fs::path& t, const fs::path&) { fs::create_symlink("missing", t); }},
  };
  // Each case starts in a fresh folder holding a bystander file that the link case points at.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const fs::path elsewhere = dir_ / "elsewhere.json";
    write_text(elsewhere, "someone else's");
    c.prepare(target(), elsewhere);

    ASSERT_TRUE(replace_file_content(target().string(), "{}").ok());

    struct stat st {};
    // lstat rather than stat, so a link left at the path would be seen as a link and fail S_ISREG.
    ASSERT_EQ(::lstat(target().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Masking with 07777 keeps the setuid, setgid and sticky bits as well as the permissions, so
    // the 0600 check also rules out those bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_text(target()), "{}");
    // The link's target keeps its text, so the save replaced the link rather than writing through
    // it.
    EXPECT_EQ(read_text(elsewhere), "someone else's");
    EXPECT_EQ(names(), (std::set<std::string>{FILE_NAME, "elsewhere.json"})) << "no new file is left beside it";
  }
}

// The rename fails (a folder in the file's place): the folder stays as it
// was and the new file is gone.
TEST_F(AtomicFileTest, AFailedSaveLeavesWhatWasThereAndNoNewFile) {
  // A folder with a file inside stands where the target should be, so the final step cannot
  // replace it.
  fs::create_directory(target());
  write_text(target() / "inside", "kept");
  EXPECT_FALSE(replace_file_content(target().string(), "new").ok());
  EXPECT_EQ(read_text(target() / "inside"), "kept");
  EXPECT_EQ(names(), std::set<std::string>{FILE_NAME});
}

// A pending name is the target's exact name, then .velmo-pending-, then six letters or digits.
// Five or seven characters, a dash or dot among them, or another target's prefix make no match.
TEST(PendingFileName, OnlyTheNamesThisCodeMakes) {
  const std::pair<std::string, bool> cases[] = {
      {FILE_NAME + ".velmo-pending-Ab12Zz", true},
      {FILE_NAME + ".velmo-pending-000000", true},
      {FILE_NAME + ".backup", false},
      {FILE_NAME + ".Ab12Zz", false},
      {FILE_NAME + ".velmo-pending-Ab12Z", false},
      {FILE_NAME + ".velmo-pending-Ab12Zzz", false},
      {FILE_NAME + ".velmo-pending-Ab-2Zz", false},
      {FILE_NAME + ".velmo-pending-Ab.2Zz", false},
      {"other.json.velmo-pending-Ab12Zz", false},
      {"x" + FILE_NAME + ".velmo-pending-Ab12Zz", false},
      {FILE_NAME, false},
  };
  for (const auto& [name, pending] : cases) EXPECT_EQ(is_pending_file_name(name, FILE_NAME), pending) << name;
  // An empty target name never matches, even a bare suffix.
  EXPECT_FALSE(is_pending_file_name(".velmo-pending-Ab12Zz", ""));
}

// A folder with the user's own files beside the state file, the new file of a
// killed save and things that only look like one.
TEST_F(AtomicFileTest, RemovesOnlyAbandonedNewFilesOfItsOwn) {
  write_text(target(), "current");
  const std::string abandoned = FILE_NAME + ".velmo-pending-Ab12Zz";
  const std::string held = FILE_NAME + ".velmo-pending-Hel0Dd";
  const std::string link = FILE_NAME + ".velmo-pending-L1nkLn";
  const std::string folder = FILE_NAME + ".velmo-pending-F0lder";
  const std::string pipe = FILE_NAME + ".velmo-pending-P1pePp";
  const std::string of_another_file = "other.json.velmo-pending-Ab12Zz";
  // Regular files: abandoned and held carry valid pending names, and the others differ in suffix,
  // length or target.
  for (const auto& name : {FILE_NAME + ".backup", FILE_NAME + ".Ab12Zz", FILE_NAME + ".velmo-pending-short", abandoned,
                           held, of_another_file}) {
    write_text(dir_ / name, "x");
  }
  write_text(dir_ / "link-target", "kept");
  fs::create_symlink(dir_ / "link-target", dir_ / link);
  fs::create_directory(dir_ / folder);
  // A named pipe with a pending name, which cleanup must leave in place.
  ASSERT_EQ(::mkfifo((dir_ / pipe).c_str(), 0600), 0);
  // A save under way in another process holds its new file locked.
  const int held_fd = ::open((dir_ / held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held_fd, 0);
  ASSERT_EQ(::flock(held_fd, LOCK_EX), 0);

  remove_abandoned_pending_files(dir_.string(), FILE_NAME);
  ::close(held_fd);

  std::set<std::string> expected = {FILE_NAME,
                                    FILE_NAME + ".backup",
                                    FILE_NAME + ".Ab12Zz",
                                    FILE_NAME + ".velmo-pending-short",
                                    held,
                                    of_another_file,
                                    "link-target",
                                    link,
                                    folder,
                                    pipe};
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(read_text(dir_ / "link-target"), "kept");
  EXPECT_EQ(read_text(target()), "current");

  // Once the other save is gone, its file is abandoned too.
  remove_abandoned_pending_files(dir_.string(), FILE_NAME);
  expected.erase(held);
  EXPECT_EQ(names(), expected);
}

}  // namespace
}  // namespace velmo
