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

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kalvoren_tool {

using Args = std::vector<std::string_view>;  // the arguments after the subcommand's name

struct Subcommand {
  std::string_view name;
  std::string_view summary;  // one line, shown by `kalvoren-tool --help`
  std::string_view help;     // shown by `kalvoren-tool <name> --help`: input and output formats
  int (*run)(const Args& args, std::istream& in, std::ostream& out);
};

// The table of subcommands, filled by Registration objects before main runs.
const std::vector<Subcommand>& subcommands();

struct Registration {
  explicit Registration(Subcommand command);
};

// Reads `in` line by line; every non-empty line must be a JSON value, which
// `handle` turns into the output line. A line that is not JSON, or for which
// `handle` throws nlohmann::json::exception (a missing or mistyped member),
// prints {"error": "..."} and the loop goes on. Returns the process exit code.
int run_json_lines(std::istream& in, std::ostream& out,
                   const std::function<nlohmann::json(const nlohmann::json&)>& handle);

}  // namespace kalvoren_tool
