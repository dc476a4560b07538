// Subcommands of kalvoren-tool. Each subcommand lives in its own file and
// registers itself with a file-scope Registration, so adding one means adding
// one file to this folder:
//
//   namespace {
//   int run(const kalvoren_tool::Args& args, std::istream& in, std::ostream& out) { ... }
//   const kalvoren_tool::Registration REGISTRATION{{"name", "one-line summary", "longer help", run}};
//   }
//
// Most subcommands read one JSON object per line and write one per line;
// run_json_lines() does the reading, the error lines and the flushing.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include <nlohmann/json.hpp>

namespace kalvoren_tool {

using Args = std::vector<std::string_view>;  // the arguments after the subcommand's name

struct Subcommand {
  std::string_view name;
  std::string_view summary;  // one line, shown by `kalvoren-tool --help`
  std::string_view help;     // shown by `kalvoren-tool <name> --help`: input and output formats
  int (*run)(const Args& args, std::istream& in, std::ostream& out);
};

// The service origin a subcommand judges for: `--app-url <origin>`, else
// `fallback`. Anything else on the command line is reported on stderr (under
// the subcommand's name) and gives none.
std::optional<std::string_view> app_url_option(std::string_view command, const Args& args, std::string_view fallback);

// The table of subcommands, filled by Registration objects before main runs.
const std::vector<Subcommand>& subcommands();

struct Registration {
  explicit Registration(Subcommand command);
};

// Helpers of run_json_lines. next_line gives the next non-blank line (without
// a trailing CR); before it would wait for more input it flushes `out`, so a
// script that writes one line and waits gets its answer, while a corpus piped
// in is answered without a write per line.
bool next_line(std::istream& in, std::ostream& out, std::string& line);
// Invalid UTF-8 in a result must not end the run: it is replaced.
inline constexpr auto REPLACE_INVALID_UTF8 = nlohmann::json::error_handler_t::replace;

// Reads `in` line by line; every non-empty line must be a JSON value, which
// `handle` turns into the output line (any nlohmann JSON type; an
// ordered_json keeps the members in the order they were added). A line that
// is not JSON, or for which `handle` throws nlohmann::json::exception (a
// missing or mistyped member), prints {"error": "..."} and the loop goes on.
// Returns the process exit code.
template <typename Handler>
int run_json_lines(std::istream& in, std::ostream& out, Handler&& handle) {
  std::string line;
  while (next_line(in, out, line)) {
    try {
      out << handle(nlohmann::json::parse(line)).dump(-1, ' ', false, REPLACE_INVALID_UTF8) << '\n';
    } catch (const nlohmann::json::exception& e) {
      out << nlohmann::json{{"error", e.what()}}.dump(-1, ' ', false, REPLACE_INVALID_UTF8) << '\n';
    }
  }
  out.flush();
  return 0;
}

}  // namespace kalvoren_tool
