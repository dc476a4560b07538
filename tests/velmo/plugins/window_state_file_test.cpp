/*
 * Checks the text format of saved window state in both directions. write_window_states must
 * produce exactly the golden files under tests/data/window_state, and read_window_states must read
 * that text back to an equal map. The reader must accept any JSON layout of an object whose values
 * are records with exactly the ten keys. Every other text must be refused as a whole, with an
 * empty result. The helpers golden, sample and record_text build the expected text and the inputs,
 * and record_text lets a case change one value while the rest of the record stays valid.
 */
#include "velmo/plugins/window_state_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace velmo::plugins {
namespace {

std::string golden(const std::string& name) {
  // Opened in binary mode so the golden bytes, line endings included, are compared exactly with
  // the writer's output. A missing file fails the EXPECT below and yields an empty string.
  std::ifstream in(std::string(KALVOREN_SOURCE_DIR) + "/tests/data/window_state/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A record at the limits of each field type: width is the largest 32-bit unsigned value, x the
// smallest and y the largest 32-bit signed value. Each boolean is the opposite of what record_text
// writes, so the round trip covers full ranges and every flag.
SavedWindowState sample() {
  SavedWindowState s;
  s.width = 4294967295u;
  s.height = 600;
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit in int, so negating it
  // would not give an int constant.
  s.x = -2147483647 - 1;
  s.y = 2147483647;
  s.prev_x = -5;
  s.prev_y = 12;
  s.maximized = true;
  s.visible = false;
  s.decorated = false;
  s.fullscreen = true;
  return s;
}

// A record with every key, its values in the text as given.
std::string record_text(const std::string& width = "800", const std::string& x = "10",
                        const std::string& maximized = "false") {
  // The defaults give a valid record. Callers pass raw text, so a case can put a string, a
  // fraction, null, a boolean or an out-of-range number in the width, x or maximized slot.
  return "{\"width\": " + width + ", \"height\": 600, \"x\": " + x +
         ", \"y\": 20, \"prev_x\": 0, \"prev_y\": 0, \"maximized\": " + maximized +
         ", \"visible\": true, \"decorated\": true, \"fullscreen\": false}";
}

// Each case writes a map, compares the text with its golden file, then reads the same text back
// and expects the original map, so the writer's layout and the reader stay in step.
TEST(WindowStateFile, WrittenLayout) {
  struct Case {
    const char* golden;
    SavedWindowStates states;
  };
  SavedWindowState plain;
  plain.width = 1440;
  plain.height = 900;
  plain.x = 240;
  plain.y = 90;
  // The second label in two.json holds a quote and a backslash, so that golden file fixes how
  // labels are escaped, and sample() fixes how the type extremes are printed.
  const Case cases[] = {
      {"empty.json", {}},
      {"main.json", {{"main", plain}}},
      {"two.json", {{"main", plain}, {"spl\"ash\\", sample()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string text = write_window_states(c.states);
    EXPECT_EQ(text, golden(c.golden));
    auto back = read_window_states(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.states);
  }
}

// Every text here must parse and give the stated record count: whitespace, key order, extra keys
// holding any JSON value, and escapes in labels are all allowed.
TEST(WindowStateFile, ReadsAnyLayoutOfTheShape) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t records;
  };
  const Case cases[] = {
      {"empty object", "{}", 0},
      {"whitespace everywhere", " \n\t{ \"main\" :\n" + record_text() + " } \r\n", 1},
      {"keys in another order",
       "{\"main\": {\"fullscreen\": false, \"decorated\": true, \"visible\": true, \"maximized\": true, "
       "\"prev_y\": 1, \"prev_x\": 2, \"y\": 3, \"x\": 4, \"height\": 5, \"width\": 6}}",
       1},
      {"extra keys with any values",
       "{\"main\": {\"extra\": {\"a\": [1, {\"b\": null}], \"c\": \"d\"}, \"more\": [[]], \"n\": null, "
       "\"width\": 1, \"height\": 1, \"x\": 0, \"y\": 0, \"prev_x\": 0, \"prev_y\": 0, \"maximized\": false, "
       "\"visible\": true, \"decorated\": true, \"fullscreen\": false, \"f\": 1.5, \"s\": \"x\"}}",
       1},
      {"extremes of the types",
       "{\"a\": " + record_text("4294967295", "-2147483648") + ", \"b\": " + record_text("0", "2147483647") + "}", 2},
      {"escaped label", "{\"m\\u00e4in\\n\": " + record_text() + "}", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto states = read_window_states(c.text);
    ASSERT_TRUE(states);
    // Only the count is compared here; the values of one record are checked below.
    EXPECT_EQ(states->size(), c.records);
  }
  // Checks that a negative x and a true maximized are read as values, not just counted.
  auto extra = read_window_states("{\"main\": " + record_text("800", "-3", "true") + "}");
  ASSERT_TRUE(extra);
  EXPECT_EQ((*extra)["main"].x, -3);
  EXPECT_TRUE((*extra)["main"].maximized);
}

// Each text must be refused as a whole, with an empty result rather than a partial map. The cases
// cover wrong top-level types, missing, duplicate or mistyped keys, numbers outside the field's
// type or not written as plain integers, JSON extensions, bad encodings and nesting a million
// levels deep.
TEST(WindowStateFile, RefusesAnythingElse) {
  std::string missing = record_text();
  // Removes the visible key with its trailing comma and space, 17 characters, which leaves valid
  // JSON with nine keys.
  missing.replace(missing.find("\"visible\": true, "), 17, "");
  std::string twice = record_text();
  // Inserts a second x right after the opening brace, so the record holds x twice.
  twice.insert(1, "\"x\": 1, ");
  const std::pair<const char*, std::string> cases[] = {
      {"empty text", ""},
      {"not JSON", "window state"},
      {"a list", "[]"},
      {"a number", "1"},
      {"null", "null"},
      {"a record that is a list", "{\"main\": []}"},
      {"a record that is a number", "{\"main\": 1}"},
      {"a record that is null", "{\"main\": null}"},
      {"a key missing", "{\"main\": " + missing + "}"},
      {"an empty record", "{\"main\": {}}"},
      {"a key given twice", "{\"main\": " + twice + "}"},
      {"a label given twice", "{\"main\": " + record_text() + ", \"main\": " + record_text() + "}"},
      {"negative width", "{\"main\": " + record_text("-1") + "}"},
      {"width beyond 32 bits", "{\"main\": " + record_text("4294967296") + "}"},
      {"x beyond 32 bits", "{\"main\": " + record_text("800", "2147483648") + "}"},
      {"x below 32 bits", "{\"main\": " + record_text("800", "-2147483649") + "}"},
      {"huge number", "{\"main\": " + record_text("800", "123456789012345678901234567890") + "}"},
      {"a fraction", "{\"main\": " + record_text("800.5") + "}"},
      {"a whole number written as a fraction", "{\"main\": " + record_text("800.0") + "}"},
      {"an exponent", "{\"main\": " + record_text("8e2") + "}"},
      {"a number as a string", "{\"main\": " + record_text("\"800\"") + "}"},
      {"a boolean as a number", "{\"main\": " + record_text("800", "10", "0") + "}"},
      {"a boolean as a string", "{\"main\": " + record_text("800", "10", "\"false\"") + "}"},
      {"a boolean that is null", "{\"main\": " + record_text("800", "10", "null") + "}"},
      {"a number that is a boolean", "{\"main\": " + record_text("true") + "}"},
      {"a nested record value", "{\"main\": " + record_text("{}") + "}"},
      {"text after the object", "{} {}"},
      {"unclosed", "{\"main\": " + record_text()},
      {"trailing comma", "{\"main\": " + record_text() + ",}"},
      {"comment", "{/* */}"},
      {"invalid UTF-8 in a label", "{\"m\xff\": " + record_text() + "}"},
      {"UTF-16", std::string("\xff\xfe{\0}\0", 6)},
      {"NUL inside", std::string("{}\0", 3)},
      {"deep nesting", std::string(1000000, '[')},
      {"deep nesting inside an extra key", "{\"main\": {\"e\": " + std::string(1000000, '[')},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(read_window_states(text));
  }
}

}  // namespace
}  // namespace velmo::plugins
