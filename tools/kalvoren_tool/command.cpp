#include "command.h"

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
    if (in.rdbuf()->in_avail() <= 0) out.flush();
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) return true;
  }
}

}  // namespace kalvoren_tool
