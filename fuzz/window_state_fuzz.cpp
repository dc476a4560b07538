// Fuzz target of the reading of the window-state file. Properties: any bytes
// give records or nothing (no crash, no exception, no sanitizer report);
// records read write back in a text that reads as the same records; a text
// the reader takes is valid JSON to the strict parser, an object of objects.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmo/plugins/window_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto states = velmo::plugins::read_window_states(text);
  if (!states) return 0;
  const auto strict = nlohmann::json::parse(text, nullptr, false);
  if (strict.is_discarded() || !strict.is_object() || strict.size() != states->size()) {
    std::fprintf(stderr, "the reader took a text that is not an object of records\n");
    std::abort();
  }
  const auto again = velmo::plugins::read_window_states(velmo::plugins::write_window_states(*states));
  if (!again || *again != *states) {
    std::fprintf(stderr, "records written back read as other records\n");
    std::abort();
  }
  return 0;
}
