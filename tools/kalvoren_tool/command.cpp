/*
 * Holds the process-wide subcommand table that Registration constructors fill during static
 * initialisation. It also implements two helpers the subcommands share: the blocking-aware line
 * reader and the --app-url option parser.
 */
#include "command.h"

#include <iostream>

namespace kalvoren_tool {

namespace {

// Function-local so that registrations in other files' static initialisers
// never see an unconstructed table.
std::vector<Subcommand>& table() {
  static std::vector<Subcommand> commands;
  return commands;
}

}  // namespace

const std::vector<Subcommand>& subcommands() {
  return table();
}

Registration::Registration(Subcommand command) {
  table().push_back(command);
}

bool next_line(std::istream& in, std::ostream& out, std::string& line) {
  while (true) {
    // in_avail() <= 0 means nothing is buffered and the next getline may block, so pending answers
    // are flushed first.
    if (in.rdbuf()->in_avail() <= 0) out.flush();
    if (!std::getline(in, line)) return false;
    // Strips the CR of a CRLF line ending. Lines of only spaces or tabs are skipped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) return true;
  }
}

std::optional<std::string_view> app_url_option(std::string_view command, const Args& args, std::string_view fallback) {
  std::string_view app_url = fallback;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A trailing "--app-url" with no value falls through to the unknown-argument branch.
    if (args[i] == "--app-url" && i + 1 < args.size()) {
      app_url = args[++i];
    } else {
      std::cerr << "kalvoren-tool " << command << ": unknown argument '" << args[i] << "'\n";
      return std::nullopt;
    }
  }
  return app_url;
}

}  // namespace kalvoren_tool
