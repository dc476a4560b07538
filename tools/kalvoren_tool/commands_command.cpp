// kalvoren-tool commands: the framework's command catalogue as one JSON
// object. The build writes it for the page-API tests, which check the command
// names that the page scripts send against it.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "command.h"
#include "velmo/bridge/command_catalogue.h"

namespace {

using nlohmann::json;
using velmo::bridge::CommandSelection;

// The module keys of a nlohmann::json object are kept sorted, so they come out in ascending order
// whatever order the catalogue lists them in. Each "commands" list is sorted here, while "default"
// keeps the catalogue's order.
json catalogue_json() {
  json out = json::object();
  for (const std::string_view module : velmo::bridge::catalogue_modules()) {
    std::vector<std::string_view> commands = velmo::bridge::catalogue_commands(module);
    std::sort(commands.begin(), commands.end());
    out[std::string(module)] = {
        {"commands", commands},
        {"default", velmo::bridge::catalogue_commands(module, CommandSelection::DefaultSet)},
    };
  }
  return out;
}

int run(const kalvoren_tool::Args& args, std::istream&, std::ostream& out) {
  // A usage error exits with 2, kept apart from 1, which means output could not be written.
  if (args.size() > 1) {
    std::cerr << "kalvoren-tool commands: at most one argument, the file to write\n";
    return 2;
  }
  const std::string text = catalogue_json().dump(2) + "\n";
  if (args.empty()) {
    out << text;
    out.flush();
    // Returns 1 when the stream failed during writing or flushing.
    return out ? 0 : 1;
  }
  const std::string path(args[0]);
  // Binary mode keeps "\n" from becoming CRLF on Windows, and trunc replaces any older file.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  // The state is checked after close(), so a failure to open, write or flush the file is all
  // reported here.
  if (!file) {
    std::cerr << "kalvoren-tool commands: cannot write " << path << "\n";
    return 1;
  }
  return 0;
}

const kalvoren_tool::Registration REGISTRATION{{
    "commands",
    "the framework's page commands by module, and each module's default set",
    "  in:  nothing; the one argument, if given, is the file to write instead of standard output\n"
    "  out: one JSON object {\"<manifest key>\": {\"commands\": [...], \"default\": [...]}, ...}:\n"
    "       the keys in ascending order (\"core:app\", ..., \"opener\", ...), each module's commands in\n"
    "       ascending order, and the commands whose \"allow-\" permission is in its default set, in\n"
    "       the set's order.\n"
    "  example: kalvoren-tool commands | python3 -m json.tool\n",
    run,
}};

}  // namespace
