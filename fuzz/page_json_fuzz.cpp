// Fuzz target of the reading of the JSON text that pages send. Properties:
// any bytes give a value or a discarded one (no crash, no exception, no
// sanitizer report); a text the strict parser takes gives the same value; the
// replacement of lone surrogates changes nothing when done twice.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velmo/support/page_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = velmo::support::parse_page_json(text);
  const auto strict = nlohmann::json::parse(text, nullptr, false);
  if (!strict.is_discarded() && value != strict) {
    std::fprintf(stderr, "a text the strict parser reads gives another value\n");
    std::abort();
  }
  const std::string once = velmo::support::with_lone_surrogates_replaced(text);
  if (velmo::support::with_lone_surrogates_replaced(once) != once) {
    std::fprintf(stderr, "replacing lone surrogates twice changes the text\n");
    std::abort();
  }
  return 0;
}
