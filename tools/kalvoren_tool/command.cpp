#include "command.h"

#include <istream>
#include <ostream>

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

int run_json_lines(std::istream& in, std::ostream& out,
                   const std::function<nlohmann::json(const nlohmann::json&)>& handle) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    nlohmann::json result;
    try {
      result = handle(nlohmann::json::parse(line));
    } catch (const nlohmann::json::exception& e) {
      result = nlohmann::json{{"error", e.what()}};
    }
    // Invalid UTF-8 in a result must not end the run: replace it.
    out << result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    out.flush();
  }
  return 0;
}

}  // namespace kalvoren_tool
