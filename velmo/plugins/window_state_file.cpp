/*
 * Writes a map of window records as indented JSON text and reads such text back, rejecting
 * anything out of shape. write_window_states builds the text by hand, with the keys in RECORD_KEYS
 * order. read_window_states refuses NUL bytes, then feeds the text event by event to StrictReader.
 * StrictReader tracks its place with a Level and a skip depth, fills one record at a time and
 * stores it when the record's object closes. A result is given only when the parser accepted the
 * whole text and the outer object closed.
 */
#include "velmo/plugins/window_state_file.h"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

namespace velmo::plugins {
namespace {

// The order fixes the write order, the bit of each key in seen_ and the index the field getters
// switch on: 0 and 1 are unsigned sizes, 2 to 5 signed positions, 6 to 9 booleans.
constexpr std::array<std::string_view, 10> RECORD_KEYS = {"width",  "height",    "x",       "y",         "prev_x",
                                                          "prev_y", "maximized", "visible", "decorated", "fullscreen"};

std::string json_string(std::string_view text) {
  // Labels are UTF-8; a stray byte is replaced rather than let the write fail.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads the file's text event by event, so that nothing of an oversized or
// deeply nested text is kept: the first thing out of shape stops the reading.
class StrictReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Records read so far, keyed by label; they hold a whole file only when complete is set.
  SavedWindowStates states;
  // Set only when the outermost object closes.
  bool complete = false;

  bool null() override { return other_scalar(); }
  bool boolean(bool value) override {
    // A boolean given for a numeric key, such as "width": true, has no bool field and stops the
    // reading.
    if (!typed_value()) return other_scalar();
    auto* field = bool_field();
    if (!field) return false;
    *field = value;
    return true;
  }
  bool number_integer(number_integer_t value) override {
    // Only negative numbers come here; the others come as unsigned.
    if (!typed_value()) return other_scalar();
    auto* field = int_field();
    // A negative number is refused for width, height and the booleans, and below the int32 range
    // for positions.
    if (!field || value < std::numeric_limits<std::int32_t>::min()) return false;
    *field = static_cast<std::int32_t>(value);
    return true;
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (!typed_value()) return other_scalar();
    if (auto* field = int_field()) {
      // A position such as 2147483648 does not fit int32 and is refused; width and height may go
      // up to the uint32 maximum.
      if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int32_t>::max())) return false;
      *field = static_cast<std::int32_t>(value);
      return true;
    }
    if (auto* field = unsigned_field()) {
      if (value > std::numeric_limits<std::uint32_t>::max()) return false;
      *field = static_cast<std::uint32_t>(value);
      return true;
    }
    // A number given for a boolean key.
    return false;
  }
  // Floats, strings and binaries are never valid for one of the ten keys; elsewhere other_scalar
  // decides.
  bool number_float(number_float_t, const string_t&) override { return !typed_value() && other_scalar(); }
  bool string(string_t&) override { return !typed_value() && other_scalar(); }
  bool binary(binary_t&) override { return !typed_value() && other_scalar(); }

  bool start_object(std::size_t) override {
    // Objects inside a skipped value only deepen the skip. An object anywhere but at the top or as
    // a label's value is refused.
    if (start_skipped()) return true;
    if (level_ == Level::Outside) {
      level_ = Level::File;
      return true;
    }
    if (level_ == Level::FileValue) {
      level_ = Level::Record;
      // Every field is overwritten anyway, since end_object requires all ten keys.
      record_ = {};
      seen_ = 0;
      return true;
    }
    return false;
  }
  bool start_array(std::size_t) override { return start_skipped(); }
  bool end_array() override { return end_skipped(); }
  bool end_object() override {
    if (skip_depth_ > 0) return end_skipped();
    if (level_ == Level::Record) {
      // With ten keys, all bits set is (1 << 10) - 1 = 1023.
      if (seen_ != (1u << RECORD_KEYS.size()) - 1) return false;  // a key is missing
      states.emplace(label_, record_);
      level_ = Level::File;
      return true;
    }
    if (level_ == Level::File) {
      // From Done on, every further event is refused.
      level_ = Level::Done;
      complete = true;
      return true;
    }
    return false;
  }
  bool key(string_t& key) override {
    if (skip_depth_ > 0) return true;
    if (level_ == Level::File) {
      // Records are stored only when their object closes, so the map holds every earlier label.
      if (states.count(key) != 0) return false;  // a label given twice
      label_ = key;
      level_ = Level::FileValue;
      return true;
    }
    if (level_ == Level::Record) {
      // RECORD_KEYS.size() serves as the "not one of the ten" index.
      key_ = RECORD_KEYS.size();
      for (std::size_t i = 0; i < RECORD_KEYS.size(); ++i)
        if (RECORD_KEYS[i] == key) key_ = i;
      if (key_ == RECORD_KEYS.size()) {
        // The value of an unknown key, of any shape, is skipped.
        level_ = Level::UnknownValue;
        return true;
      }
      if (seen_ & (1u << key_)) return false;  // a key given twice
      seen_ |= 1u << key_;
      level_ = Level::RecordValue;
      return true;
    }
    return false;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Outside is before the outer object; File waits for a label; FileValue for its record object;
  // Record for a key; RecordValue for a known key's value; UnknownValue for an unknown key's
  // value; Done follows the outer object's end.
  enum class Level { Outside, File, FileValue, Record, RecordValue, UnknownValue, Done };

  // The value of one of the ten keys: it is read into the record.
  bool typed_value() {
    // Consumes the value position, so the record waits for its next key.
    if (skip_depth_ > 0 || level_ != Level::RecordValue) return false;
    level_ = Level::Record;
    return true;
  }
  // Any other scalar: fine inside the value of an unknown key, or as that
  // value; out of shape anywhere else.
  bool other_scalar() {
    if (skip_depth_ > 0) return true;
    if (level_ != Level::UnknownValue) return false;
    level_ = Level::Record;
    return true;
  }
  // An array or object starts a skip only as an unknown key's value. Elsewhere it is refused, as
  // in "width": [1].
  bool start_skipped() {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (level_ != Level::UnknownValue) return false;
    skip_depth_ = 1;
    return true;
  }
  bool end_skipped() {
    if (skip_depth_ == 0) return false;
    // Back at depth zero the unknown value is over and the record waits for the next key.
    if (--skip_depth_ == 0) level_ = Level::Record;
    return true;
  }
  std::int32_t* int_field() {
    switch (key_) {
      case 2:
        return &record_.x;
      case 3:
        return &record_.y;
      case 4:
        return &record_.prev_x;
      case 5:
        return &record_.prev_y;
      default:
        return nullptr;
    }
  }
  std::uint32_t* unsigned_field() {
    if (key_ == 0) return &record_.width;
    if (key_ == 1) return &record_.height;
    return nullptr;
  }
  bool* bool_field() {
    switch (key_) {
      case 6:
        return &record_.maximized;
      case 7:
        return &record_.visible;
      case 8:
        return &record_.decorated;
      case 9:
        return &record_.fullscreen;
      default:
        return nullptr;
    }
  }

  Level level_ = Level::Outside;
  // Nesting depth inside a skipped value; while above zero, keys and scalars are ignored.
  std::size_t skip_depth_ = 0;
  std::string label_;
  SavedWindowState record_;
  std::uint32_t seen_ = 0;
  // Index into RECORD_KEYS of the last key read in the record.
  std::size_t key_ = 0;
};

}  // namespace

std::string write_window_states(const SavedWindowStates& states) {
  // No newline or indentation for an empty map.
  if (states.empty()) return "{}";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [label, s] : states) {
    if (!first) out += ",\n";
    first = false;
    out += "  " + json_string(label) + ": {\n";
    // In RECORD_KEYS order, so fields[i] is the value of RECORD_KEYS[i].
    const std::string fields[] = {std::to_string(s.width),
                                  std::to_string(s.height),
                                  std::to_string(s.x),
                                  std::to_string(s.y),
                                  std::to_string(s.prev_x),
                                  std::to_string(s.prev_y),
                                  s.maximized ? "true" : "false",
                                  s.visible ? "true" : "false",
                                  s.decorated ? "true" : "false",
                                  s.fullscreen ? "true" : "false"};
    for (std::size_t i = 0; i < RECORD_KEYS.size(); ++i) {
      out += "    \"" + std::string(RECORD_KEYS[i]) + "\": " + fields[i];
      // No comma after the tenth field, since JSON allows no trailing comma.
      out += i + 1 < RECORD_KEYS.size() ? ",\n" : "\n";
    }
    out += "  }";
  }
  out += "\n}";
  return out;
}

std::optional<SavedWindowStates> read_window_states(std::string_view text) {
  // The parser stops at a NUL byte as at the end of the text; valid JSON text
  // has none (not even inside strings, where it must be escaped).
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  StrictReader reader;
  // Strict parsing also refuses any text after the outer value.
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                                /*strict=*/true);
  if (!parsed || !reader.complete) return std::nullopt;
  return std::move(reader.states);
}

}  // namespace velmo::plugins
