/*
 * Drives WindowStatePlugin inside the in-memory desktop of testing::TestingWorld. Each test writes
 * a state file into a fresh temporary folder and builds a ShellApp with the plugin, which reads
 * the file during build. It then opens windows and checks three things: the operations the backend
 * logged, the plugin's in-memory records, and the file the plugin writes when the run ends. SetUp
 * points XDG_CONFIG_HOME and HOME at the folder so the file lands at state_path, and TearDown
 * disposes the app before ending the environment override and removing the folder. Tests that loop
 * over cases call TearDown and SetUp themselves, so each case starts from an empty folder and a
 * single monitor.
 */
#include "velmo/plugins/window_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/velmo/core/env_guard.h"
#include "velmo/backend/testing/testing_backend.h"
#include "velmo/core/app_inner.h"

namespace velmo::plugins {
namespace {

using F = SavedStateFlags;
// Becomes the folder name under the config home; see state_path.
constexpr const char* IDENTIFIER = "io.example.kalvoren";
// Called the setup's flags in the tests below: size, position, maximized, decorations and
// fullscreen, without Visible, so a restore with them neither shows nor focuses the window.
const F RESTORE_FLAGS = F::Size | F::Position | F::Maximized | F::Decorations | F::Fullscreen;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::string& path, const std::string& text) {
  // Creates the identifier folder first, since SetUp only makes the temporary root.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The work area equals the whole monitor, so the position checks do not depend on a smaller work
// area.
MonitorInfo monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  MonitorInfo m;
  m.position = {x, y};
  m.size = {w, h};
  m.work_area_position = m.position;
  m.work_area_size = m.size;
  return m;
}

// Only size and place are set; every flag keeps its SavedWindowState default.
SavedWindowState record(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
  SavedWindowState s;
  s.width = w;
  s.height = h;
  s.x = x;
  s.y = y;
  return s;
}

// The shell's options: "splash" denied, every flag, the default file.
WindowStateOptions shell_options() {
  WindowStateOptions o;
  return with_window_state_denylist(std::move(o), {"splash"});
}

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "window-state-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and returns null on failure, so on success pattern
    // holds the new folder's path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Held in an optional so TearDown can end it with reset before the folder is removed, and
    // SetUp can start it again for the next case.
    env_.emplace(std::initializer_list<std::pair<const char*, testing::Env::Value>>{{"XDG_CONFIG_HOME", dir_.c_str()},
                                                                                    {"HOME", dir_.c_str()}});
    world_ = testing::TestingWorld::create();
    // A single 1920 × 1080 monitor at the origin, which each test sees unless it calls
    // set_monitors itself.
    world_->set_monitors({monitor(0, 0, 1920, 1080)}, 0);
  }
  void TearDown() override {
    // Only when build ran. Pending backend work is discarded before the app is disposed, so the
    // next SetUp starts with no leftover app.
    if (app_) {
      world_->discard_pending();
      app_->dispose();
      app_.reset();
    }
    env_.reset();
    std::filesystem::remove_all(dir_);
  }

  // dir_ serves as both config home and home, so the plugin's file sits in the identifier folder
  // under it.
  std::string state_path() const { return dir_ + "/" + IDENTIFIER + "/.window-state.json"; }

  // Registers the plugin, builds the app with the test identifier, and makes this thread the loop
  // thread so events fired later are handled on it. The plugin reads the state file during this
  // build, which is why tests write the file before calling it.
  void build(WindowStateOptions options = shell_options()) {
    Builder builder(world_->make_backend(), world_->services());
    ASSERT_TRUE(builder.plugin(std::make_unique<WindowStatePlugin>(std::move(options))).ok());
    ShellContext context;
    context.config.identifier = IDENTIFIER;
    context.assets = std::make_unique<AssetStore>();
    auto built = std::move(builder).build(std::move(context));
    ASSERT_TRUE(built.ok()) << built.error().message;
    app_.emplace(std::move(built.value()));
    world_->become_loop_thread();
  }

  // A window as the shell makes "main": 1440 × 900, maximised, hidden.
  ShellWindow open(const std::string& label, bool maximized = true, bool visible = false) {
    auto spec = new_window_spec(*app_, label, WindowUrl::external(*web::Url::parse("http://kalvoren.test/")));
    spec.inner_size = LogicalSize{1440, 900};
    spec.maximized = maximized;
    spec.visible = visible;
    auto w = app_->build_window(std::move(spec));
    EXPECT_TRUE(w.ok());
    return *w;
  }

  // Looked up under the plugin name window-state; the dereference assumes build succeeded.
  WindowStatePlugin& plugin() { return *app_->plugin<WindowStatePlugin>("window-state"); }
  // Copies the plugin's records and returns the one under key, or nullopt when there is none.
  std::optional<SavedWindowState> saved(const std::string& key) {
    auto records = plugin().records();
    auto it = records.find(key);
    if (it == records.end()) return std::nullopt;
    return it->second;
  }
  // The loop ends: the plugin writes its file.
  void end_run() { plugin().on_run_event(*app_, RunEvent::Exit); }
  // Keeps the log lines naming the label, with each line's first space-separated word dropped and
  // create operations skipped. Tests then compare only what was done to the window after it
  // existed.
  std::vector<std::string> log_of(const std::string& label) {
    std::vector<std::string> out;
    for (const auto& line : world_->log()) {
      auto op = line.substr(line.find(' ') + 1);
      if (op.find(" " + label) != std::string::npos && op.rfind("create", 0) != 0) out.push_back(op);
    }
    return out;
  }

  std::string dir_;
  std::optional<testing::Env> env_;
  std::shared_ptr<testing::TestingWorld> world_;
  std::optional<ShellApp> app_;
};

// The denied splash gets no record. main, opened maximised and hidden, is recorded at 1440 × 900
// and stays hidden. The file then holds only main, indented by two spaces with no trailing
// newline.
TEST_F(WindowStateTest, FirstRunRecordsMainHiddenAndWritesOnlyItsRecord) {
  build();
  open("splash", false, true);
  open("main");
  // drain runs the queued loop work that the plugin needs before it starts tracking.
  world_->drain();
  EXPECT_FALSE(world_->window("main")->visible) << "the creation must not show the window";
  EXPECT_FALSE(saved("splash"));
  auto main = saved("main");
  ASSERT_TRUE(main);
  SavedWindowState expected = record(1440, 900, 0, 0);
  expected.maximized = true;
  expected.visible = false;
  EXPECT_EQ(*main, expected);

  // Exit makes the plugin write. The expected text fixes the writer's key order, which the reader
  // itself does not require.
  end_run();
  EXPECT_EQ(read_text(state_path()),
            "{\n  \"main\": {\n    \"width\": 1440,\n    \"height\": 900,\n    \"x\": 0,\n    \"y\": 0,\n"
            "    \"prev_x\": 0,\n    \"prev_y\": 0,\n    \"maximized\": true,\n    \"visible\": false,\n"
            "    \"decorated\": true,\n    \"fullscreen\": false\n  }\n}");
}

// With only a denied window open, the save still writes a file, as the two-character empty object.
TEST_F(WindowStateTest, EmptyCacheIsWrittenAsEmptyObject) {
  build();
  open("splash", false, true);
  end_run();
  EXPECT_EQ(read_text(state_path()), "{}");
}

// A record equal to SavedWindowState{} applies nothing at creation. The capture then overwrites it
// with the window's real size and hidden state.
TEST_F(WindowStateTest, DefaultRecordCountsAsNoRecordAndIsReplacedByTheCapture) {
  // write_window_states gives the text the plugin itself writes, so the file is valid.
  write_text(state_path(), write_window_states({{"main", SavedWindowState{}}}));
  build();
  EXPECT_EQ(saved("main"), SavedWindowState{});
  open("main", false, false);
  EXPECT_EQ(log_of("main"), std::vector<std::string>{}) << "a default record applies nothing";
  EXPECT_EQ(saved("main")->width, 1440u);
  EXPECT_FALSE(saved("main")->visible);
}

// The monitor rule: a corner of the saved rectangle must lie on a monitor,
// counting its left and top edges in and its right and bottom edges out.
TEST_F(WindowStateTest, PositionOnlyWhenACornerIsOnAMonitor) {
  struct Case {
    const char* name;
    std::vector<MonitorInfo> monitors;
    SavedWindowState saved;
    bool moved;
  };
  // Worked corners for an 800 × 600 record: at -799,-599 the bottom-right corner is 1,1, on the
  // monitor; at -800,-600 it is 0,0, on the counted-in left and top edges; at -801 it is -1, off
  // every monitor.
  const Case cases[] = {
      {"inside", {monitor(0, 0, 1920, 1080)}, record(800, 600, 100, 50), true},
      {"top-left corner on the left/top edges", {monitor(0, 0, 1920, 1080)}, record(800, 600, 0, 0), true},
      {"only the bottom-right corner inside", {monitor(0, 0, 1920, 1080)}, record(800, 600, -799, -599), true},
      {"bottom-right corner on the left/top edges", {monitor(0, 0, 1920, 1080)}, record(800, 600, -800, -600), true},
      {"entirely left of the monitor", {monitor(0, 0, 1920, 1080)}, record(800, 600, -801, 10), false},
      {"top-left corner on the right edge", {monitor(0, 0, 1920, 1080)}, record(800, 600, 1920, 0), false},
      {"top-left corner on the bottom edge", {monitor(0, 0, 1920, 1080)}, record(800, 600, 0, 1080), false},
      {"on a second monitor",
       {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)},
       record(800, 600, 2000, 100),
       true},
      {"on a monitor no longer connected", {monitor(0, 0, 1920, 1080)}, record(800, 600, 2000, 100), false},
      {"no monitors at all", {}, record(800, 600, 100, 100), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Replaces SetUp's single monitor with the case's set before build reads the file.
    world_->set_monitors(c.monitors, std::nullopt);
    write_text(state_path(), write_window_states({{"main", c.saved}}));
    build();
    open("main", false, false);
    std::vector<std::string> expected;
    // A move is expected only when a corner is on a monitor; the resize and the unfullscreen
    // follow in every case.
    if (c.moved) expected.push_back("move main " + std::to_string(c.saved.x) + "," + std::to_string(c.saved.y));
    expected.push_back("resize main 800x600");
    expected.push_back("unfullscreen main");
    std::vector<std::string> ops = log_of("main");
    // The decorate step is dropped because this test is about place, not decorations.
    std::erase(ops, "decorate main");
    EXPECT_EQ(ops, expected);
    EXPECT_EQ(world_->window("main")->state.inner_size, (PhysicalSize{800, 600})) << "the size applies either way";
  }
}

// The order of the restore's steps, and which flags choose them.
TEST_F(WindowStateTest, RestoreStepsInOrder) {
  SavedWindowState maximized = record(1000, 700, 300, 200);
  maximized.prev_x = 40;
  maximized.prev_y = 30;
  maximized.maximized = true;
  SavedWindowState bare = record(1000, 700, 300, 200);
  bare.decorated = false;
  bare.fullscreen = true;
  struct Case {
    const char* name;
    SavedWindowState saved;
    F flags;
    std::vector<std::string> ops;
  };
  // A maximised record is first moved to prev_x,prev_y and sized, then maximised. With Position
  // alone, such a record still moves to 40,30.
  const Case cases[] = {
      {"maximised: the normal place, the normal size, then maximise",
       maximized,
       RESTORE_FLAGS,
       {"decorate main", "move main 40,30", "resize main 1000x700", "maximize main", "unfullscreen main"}},
      {"undecorated, full screen",
       bare,
       RESTORE_FLAGS,
       {"undecorate main", "move main 300,200", "resize main 1000x700", "fullscreen main"}},
      {"visible with Visible: shown and focused last",
       record(1000, 700, 300, 200),
       ALL_STATE_FLAGS,
       {"decorate main", "move main 300,200", "resize main 1000x700", "unfullscreen main", "show main", "focus main"}},
      {"size only", maximized, F::Size, {"resize main 1000x700"}},
      {"position only, maximised record", maximized, F::Position, {"move main 40,30"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    write_text(state_path(), write_window_states({{"main", c.saved}}));
    auto options = shell_options();
    options.skip_initial_state = {"main"};  // only the explicit restore below
    build(std::move(options));
    // Built directly rather than through open, so only visible is set and the spec keeps its other
    // defaults.
    auto main = app_->build_window([&] {
      auto spec = new_window_spec(*app_, "main", WindowUrl::external(*web::Url::parse("http://kalvoren.test/")));
      spec.visible = false;
      return spec;
    }());
    ASSERT_TRUE(main.ok());
    // Clears the creation's operations so only the explicit restore's steps are compared.
    world_->clear_log();
    ASSERT_TRUE(plugin().restore_window_state(*main, c.flags).ok());
    EXPECT_EQ(log_of("main"), c.ops);
  }
}

// At creation and in the setup's restore, the record's visibility is left
// alone: a hidden window stays hidden, a shown one is not hidden.
TEST_F(WindowStateTest, CreationNeverShowsOrHides) {
  // All four pairs of saved and created visibility. Neither the creation nor a later restore with
  // RESTORE_FLAGS may log show or hide.
  for (bool saved_visible : {true, false}) {
    for (bool created_visible : {true, false}) {
      SCOPED_TRACE(std::string("saved ") + (saved_visible ? "visible" : "hidden") + ", created " +
                   (created_visible ? "visible" : "hidden"));
      TearDown();
      SetUp();
      SavedWindowState s = record(1000, 700, 10, 10);
      s.visible = saved_visible;
      write_text(state_path(), write_window_states({{"main", s}}));
      build();
      auto main = open("main", false, created_visible);
      // A second, explicit restore after the creation must also leave visibility alone.
      ASSERT_TRUE(plugin().restore_window_state(main, RESTORE_FLAGS).ok());
      EXPECT_EQ(world_->window("main")->visible, created_visible);
      for (const auto& op : log_of("main")) {
        EXPECT_NE(op, "show main");
        EXPECT_NE(op, "hide main");
      }
    }
  }
}

// Without a record the window is recorded as it is; with Visible in the flags
// it is then shown and focused, whatever it was; without, left as it is.
TEST_F(WindowStateTest, CaptureShowsOnlyWithVisible) {
  struct Case {
    const char* name;
    F flags;
    std::vector<std::string> ops;
    bool visible_after;
    bool recorded_visible;  // read only with Visible; the default record's true without
  };
  // With ALL_STATE_FLAGS the capture runs before the show, so the record says hidden. With
  // RESTORE_FLAGS visibility is not captured and keeps the default record's true.
  const Case cases[] = {
      {"every flag", ALL_STATE_FLAGS, {"show main", "focus main"}, true, false},
      {"the setup's flags", RESTORE_FLAGS, {}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    auto options = shell_options();
    options.skip_initial_state = {"main"};
    build(std::move(options));
    auto main = open("main", false, false);
    // Set without an event, so the capture must read the window's state directly; a saved x of 33
    // shows that it did.
    world_->window("main")->state.outer_position = {33, 44};
    ASSERT_EQ(saved("main"), SavedWindowState{}) << "the default record, since the creation restored nothing";
    world_->clear_log();
    ASSERT_TRUE(plugin().restore_window_state(main, c.flags).ok());
    EXPECT_EQ(log_of("main"), c.ops);
    EXPECT_EQ(world_->window("main")->visible, c.visible_after);
    EXPECT_EQ(saved("main")->x, 33);
    EXPECT_EQ(saved("main")->width, 1440u);
    EXPECT_EQ(saved("main")->visible, c.recorded_visible) << "captured before any show";
  }
}

// The denied splash and the filtered tool are neither restored nor recorded. splash's record from
// the file survives a move and a close request unchanged and is written back, while tool never
// appears.
TEST_F(WindowStateTest, DeniedAndFilteredWindowsTakeNoPart) {
  write_text(state_path(), write_window_states({{"splash", record(300, 200, 5, 5)}}));
  auto options = shell_options();
  options.filter = [](const std::string& label) { return label != "tool"; };
  build(std::move(options));
  open("splash", false, true);
  open("tool", false, true);
  world_->drain();
  EXPECT_EQ(log_of("splash"), std::vector<std::string>{}) << "the splash record must not be applied";
  EXPECT_FALSE(saved("tool"));
  // Events on a denied window must not change its loaded record.
  world_->fire_moved("splash", {70, 80});
  world_->fire_close_requested("splash");
  EXPECT_EQ(saved("splash"), record(300, 200, 5, 5));
  end_run();
  // Written back: refreshed, since "splash" is open at the save.
  auto written = read_window_states(read_text(state_path()));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->count("splash"), 1u);
  EXPECT_EQ(written->count("tool"), 0u);
}

// A skipped label gets no restore at creation, but once the loop has turned its moves are tracked.
TEST_F(WindowStateTest, SkipListIsTrackedButNotRestored) {
  write_text(state_path(), write_window_states({{"main", record(1000, 700, 10, 10)}}));
  auto options = shell_options();
  options.skip_initial_state = {"main"};
  build(std::move(options));
  open("main", false, true);
  EXPECT_EQ(log_of("main"), std::vector<std::string>{});
  world_->drain();
  world_->fire_moved("main", {50, 60});
  EXPECT_EQ(saved("main")->x, 50);
}

// Moves, resizes and close requests of a tracked window.
TEST_F(WindowStateTest, Tracking) {
  build();
  auto main = open("main", false, true);
  auto* w = world_->window("main");
  world_->fire_moved("main", {5, 6});
  EXPECT_EQ(saved("main")->x, 0) << "tracking starts with the loop's next turn";
  world_->drain();

  // After two moves, x follows the last one and prev holds the place before it, 100,200.
  world_->fire_moved("main", {100, 200});
  world_->fire_moved("main", {110, 210});
  EXPECT_EQ(saved("main")->x, 110);
  EXPECT_EQ(saved("main")->prev_x, 100);
  EXPECT_EQ(saved("main")->prev_y, 200);
  world_->fire_moved("main", {110, 210});
  EXPECT_EQ(saved("main")->prev_x, 100) << "a report of the place it has is no move";
  world_->fire_resized("main", {1000, 800});
  EXPECT_EQ(saved("main")->width, 1000u);

  // Maximised: moves still count (the place before it lands in prev), sizes not.
  w->state.maximized = true;
  world_->fire_moved("main", {0, 0});
  world_->fire_resized("main", {1920, 1080});
  EXPECT_EQ(saved("main")->x, 0);
  EXPECT_EQ(saved("main")->prev_x, 110);
  EXPECT_EQ(saved("main")->width, 1000u);
  w->state.maximized = false;

  // Minimised: neither.
  w->minimized = true;
  world_->fire_moved("main", {-32000, -32000});
  world_->fire_resized("main", {160, 28});
  EXPECT_EQ(saved("main")->x, 0);
  EXPECT_EQ(saved("main")->width, 1000u);

  // The run ends while minimised: the save keeps the last tracked size and place.
  end_run();
  auto written = read_window_states(read_text(state_path()));
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["main"].x, 0);
  EXPECT_EQ((*written)["main"].width, 1000u);
  (void)main;
}

// A close request captures the window's current size, place and decorations before it is
// destroyed. The save at the end keeps that record although the window is gone.
TEST_F(WindowStateTest, CloseRequestRefreshesTheRecordThatTheSaveKeeps) {
  build();
  open("main", false, true);
  world_->drain();
  auto* w = world_->window("main");
  w->state.inner_size = {1111, 777};
  w->state.outer_position = {12, 34};
  w->state.decorated = false;
  world_->fire_close_requested("main");
  // The close goes through, so the record had to be taken before destruction.
  EXPECT_TRUE(w->destroyed);
  end_run();
  auto written = read_window_states(read_text(state_path()));
  ASSERT_TRUE(written);
  SavedWindowState expected = record(1111, 777, 12, 34);
  expected.decorated = false;
  EXPECT_EQ((*written)["main"], expected);
}

// The restore's own moves and resizes, which the in-memory desktop reports at
// once, are not taken for the user's.
TEST_F(WindowStateTest, RestoreLockHidesTheRestoresOwnEvents) {
  SavedWindowState s = record(1000, 700, 300, 200);
  s.prev_x = 7;
  s.prev_y = 8;
  write_text(state_path(), write_window_states({{"main", s}}));
  build();
  auto main = open("main", false, false);
  world_->drain();
  // Moved off the record's place without an event, so the restore must move it back, and those
  // move and resize events arrive while the restore is running.
  world_->window("main")->state.outer_position = {0, 0};
  ASSERT_TRUE(plugin().restore_window_state(main, RESTORE_FLAGS).ok());
  // prev stays 7,8: the restore's own move was not recorded as the user's.
  EXPECT_EQ(saved("main"), s);
  // After the restore, the same event counts.
  world_->fire_moved("main", {300, 201});
  // Moving from 300,200 to 300,201 stores the old place as prev, so prev_y becomes 200.
  EXPECT_EQ(saved("main")->prev_y, 200);
}

// Each bad file leaves the plugin with no records, and the next save replaces it with a valid file
// holding only the newly opened main.
TEST_F(WindowStateTest, BadFileStartsEmptyAndIsReplacedAtTheNextSave) {
  const std::string record_text =
      "{\"width\": 1000, \"height\": 700, \"x\": 5, \"y\": 5, \"prev_x\": 0, \"prev_y\": 0, "
      "\"maximized\": false, \"visible\": true, \"decorated\": true, \"fullscreen\": false}";
  ASSERT_TRUE(read_window_states("{\"main\": " + record_text + "}")) << "the record itself is fine";
  const std::string negative_width =
      "{\"main\": {\"width\": -1, \"height\": 1, \"x\": 0, \"y\": 0, \"prev_x\": 0, \"prev_y\": 0, "
      "\"maximized\": false, \"visible\": true, \"decorated\": true, \"fullscreen\": false}}";
  // Besides invalid JSON and a negative width, the list has 3 MiB of brackets, UTF-16 bytes and a
  // label given twice; each must be refused as a whole.
  const std::string bad[] = {
      "not json",
      negative_width,
      std::string(3 * 1024 * 1024, '['),
      std::string("\xff\xfe{\x00}", 5),
      // One label twice: neither record is taken, not even the first.
      "{\"main\": " + record_text + ", \"main\": " + record_text + "}",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text.substr(0, 40));
    TearDown();
    SetUp();
    write_text(state_path(), text);
    build();
    EXPECT_TRUE(plugin().records().empty());
    open("main");
    end_run();
    auto written = read_window_states(read_text(state_path()));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->size(), 1u);
    EXPECT_EQ((*written)["main"].width, 1440u) << "the record is the new window's";
  }
}

TEST_F(WindowStateTest, OversizedOrNonRegularFileIsNotRead) {
  // A folder in the file's place, then a valid file beyond the size limit.
  std::filesystem::create_directories(state_path());
  build();
  EXPECT_TRUE(plugin().records().empty());
  end_run();  // cannot replace a folder: dropped
  EXPECT_TRUE(std::filesystem::is_directory(state_path()));
  // Only the folder itself is in the identifier folder, so the failed save left no pending file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(state_path()).parent_path()),
                          std::filesystem::directory_iterator()),
            1)
      << "the failed save leaves no new file behind";

  TearDown();
  SetUp();
  std::string text = write_window_states({{"main", record(1, 1, 1, 1)}});
  // 17 MiB of spaces after the opening brace keep the JSON valid, as the next line checks, so the
  // file's size alone explains why build reads no records.
  text.insert(1, std::string(17 * 1024 * 1024, ' '));
  ASSERT_TRUE(read_window_states(text));
  write_text(state_path(), text);
  build();
  EXPECT_TRUE(plugin().records().empty());
}

// The page commands, for a caller the capability lets through.
TEST_F(WindowStateTest, PageCommands) {
  build();
  open("main", false, true);
  // Sends one command for main through handle_command and collects its answers; each call must
  // give exactly one.
  auto call = [&](const std::string& name, nlohmann::json args) {
    std::vector<CommandAnswer> answers;
    CommandCall c;
    c.command = "plugin:window-state|" + name;
    c.name = name;
    c.args = std::move(args);
    c.window_label = "main";
    c.webview_label = "main";
    c.app = *app_;
    c.reply = Responder([&answers](CommandAnswer a) { answers.push_back(std::move(a)); }, c.command);
    EXPECT_EQ(plugin().handle_command(c), CommandOutcome::Handled);
    // Replacing the responder drops the callback that refers to answers before the lambda returns.
    c.reply = Responder();
    EXPECT_EQ(answers.size(), 1u) << name;
    return answers.empty() ? CommandAnswer{} : answers[0];
  };
  // filename answers with the bare file name, encoded as JSON.
  auto filename = call("filename", nlohmann::json::object());
  EXPECT_EQ(filename.kind, CommandAnswer::Kind::Json);
  EXPECT_EQ(nlohmann::json::parse(filename.body), ".window-state.json");
  EXPECT_EQ(call("save_window_state", {{"flags", 63}}).kind, CommandAnswer::Kind::Json);
  // After the save command, the file on disk must hold readable state.
  EXPECT_TRUE(read_window_states(read_text(state_path())));
  // An unknown label and a flags value of -1 are answered with an error; the same call on main
  // with 63 succeeds.
  EXPECT_EQ(call("restore_state", {{"label", "nowhere"}, {"flags", 63}}).kind, CommandAnswer::Kind::Error);
  EXPECT_EQ(call("restore_state", {{"label", "main"}, {"flags", -1}}).kind, CommandAnswer::Kind::Error);
  EXPECT_EQ(call("restore_state", {{"label", "main"}, {"flags", 63}}).kind, CommandAnswer::Kind::Json);
}

}  // namespace
}  // namespace velmo::plugins
