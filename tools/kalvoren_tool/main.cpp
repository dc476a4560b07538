// kalvoren-tool: the pure functions of the framework and the shell for
// scripts and corpora, one JSON object per line in and out.
#include <algorithm>
#include <iostream>
#include <string_view>

#include "command.h"

namespace {

// Summary lists the subcommands only; Full also prints each subcommand's help text after the list.
enum class Detail { Summary, Full };

void print_usage(std::ostream& out, Detail detail) {
  out << "usage: kalvoren-tool <subcommand> [--help]\n"
         "\n"
         "Most subcommands read one JSON object per line on standard input and write one JSON object\n"
         "per line on standard output. A line that is not valid input prints {\"error\": \"...\"} and the\n"
         "run goes on.\n"
         "\n"
         "subcommands:\n";
  std::vector<kalvoren_tool::Subcommand> sorted = kalvoren_tool::subcommands();
  // A copy is sorted so the listing is alphabetical; main's lookup searches the list in the order
  // subcommands() returns it.
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& c : sorted) {
    // Names are padded to a 14-character column, and a name of 14 or more gets a single blank:
    // "url" gets 11 blanks, "installer-args" (14) gets 1.
    out << "  " << c.name << std::string(c.name.size() < 14 ? 14 - c.name.size() : 1, ' ') << c.summary << '\n';
  }
  if (detail == Detail::Summary) {
    out << "\n`kalvoren-tool --help` describes each subcommand's input and output.\n";
    return;
  }
  out << "\n";
  for (const auto& c : sorted) out << "kalvoren-tool " << c.name << "\n" << c.help << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // With no subcommand, the short usage goes to standard error and the status is 2, the same as
  // for an unknown subcommand.
  if (argc < 2) {
    print_usage(std::cerr, Detail::Summary);
    return 2;
  }
  std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    print_usage(std::cout, Detail::Full);
    return 0;
  }
  const auto& commands = kalvoren_tool::subcommands();
  auto it = std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c.name == name; });
  if (it == commands.end()) {
    std::cerr << "kalvoren-tool: unknown subcommand '" << name << "'\n\n";
    print_usage(std::cerr, Detail::Summary);
    return 2;
  }
  kalvoren_tool::Args args(argv + 2, argv + argc);
  // "--help" anywhere among the subcommand's arguments prints that subcommand's help and returns 0
  // without running it, so no input is read.
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::cout << "kalvoren-tool " << it->name << " - " << it->summary << "\n\n" << it->help;
    return 0;
  }
  // The subcommand's return value becomes the process's exit status.
  return it->run(args, std::cin, std::cout);
}
