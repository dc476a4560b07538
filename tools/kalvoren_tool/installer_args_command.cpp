// kalvoren-tool installer-args: the program and arguments an installer is
// started with.
#include <istream>
#include <ostream>

#include "command.h"
#include "velmo/updater/installer.h"

namespace {

using nlohmann::json;
using Output = nlohmann::ordered_json;
using velmo::updater::InstallMode;
using velmo::updater::PayloadKind;

// Finds the kind by comparing the name with payload_kind_name for each of the three kinds in turn,
// so the accepted spellings are whatever that function returns; a name that matches none gives
// nullopt.
std::optional<PayloadKind> kind_of(std::string_view name) {
  for (auto k : {PayloadKind::Nsis, PayloadKind::Msi, PayloadKind::Executable}) {
    if (velmo::updater::payload_kind_name(k) == name) return k;
  }
  return std::nullopt;
}

// Matching is exact and case-sensitive: "Quiet" or "basicui" gives nullopt, which arguments
// reports as an error.
std::optional<InstallMode> mode_of(std::string_view name) {
  if (name == "passive") return InstallMode::Passive;
  if (name == "quiet") return InstallMode::Quiet;
  if (name == "basicUi") return InstallMode::BasicUi;
  return std::nullopt;
}

// A list of texts under key; none when the member is missing.
std::optional<std::vector<std::string>> texts(const json& line, const char* key) {
  const auto it = line.find(key);
  // A missing member is an empty list, not nullopt; nullopt is kept for a member that is present
  // but is not an array of strings, such as "x" or [1].
  if (it == line.end()) return std::vector<std::string>{};
  if (!it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : *it) {
    // One element that is not a string rejects the whole list, and the values collected so far are
    // dropped.
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

Output arguments(const json& line) {
  if (!line.is_object()) return Output{{"error", "expected an object {\"kind\", \"mode\", ...}"}};
  const auto kind_it = line.find("kind");
  // A missing "kind", one that is not a string, and a string that names no kind all end as nullopt
  // and share one error.
  const auto kind = kind_it != line.end() && kind_it->is_string() ? kind_of(kind_it->get<std::string>()) : std::nullopt;
  if (!kind) return Output{{"error", "\"kind\" must be \"nsis\", \"msi\" or \"executable\""}};
  const auto mode_it = line.find("mode");
  // Only a missing "mode" defaults to passive; "mode": null is not a string, so it gets the mode
  // error.
  const auto mode = mode_it == line.end()  ? std::optional(InstallMode::Passive)
                    : mode_it->is_string() ? mode_of(mode_it->get<std::string>())
                                           : std::nullopt;
  if (!mode) return Output{{"error", "\"mode\" must be \"passive\", \"quiet\" or \"basicUi\""}};
  const auto program_args = texts(line, "program_args");
  const auto installer_args = texts(line, "installer_args");
  // Both lists are read before either is checked, so a bad member in either gives the same
  // message.
  if (!program_args || !installer_args) return Output{{"error", "the argument lists must be lists of strings"}};
  std::optional<std::string> system_root;
  // A null "systemroot" counts as missing: system_root stays empty and installer_launch is called
  // without it.
  if (const auto it = line.find("systemroot"); it != line.end() && !it->is_null()) {
    if (!it->is_string()) return Output{{"error", "\"systemroot\" must be a string or null"}};
    system_root = it->get<std::string>();
  }
  // The default path depends on the kind ("installer.msi" for msi, "installer" for nsis and
  // executable); a given "installer" string replaces it, and, unlike systemroot, null is rejected.
  std::string installer = *kind == PayloadKind::Msi ? "installer.msi" : "installer";
  if (const auto it = line.find("installer"); it != line.end()) {
    if (!it->is_string()) return Output{{"error", "\"installer\" must be a string"}};
    installer = it->get<std::string>();
  }
  // From here on, rejections come from installer_launch and are passed on as its message, for
  // example msi without an absolute SYSTEMROOT as the help names it.
  auto launch = velmo::updater::installer_launch(*kind, installer, *mode, *program_args, *installer_args, system_root);
  if (!launch) return Output{{"error", launch.error().message}};
  return Output{{"program", launch->program}, {"args", launch->arguments}};
}

// This subcommand takes no options, so args is not read.
int run(const kalvoren_tool::Args&, std::istream& in, std::ostream& out) {
  return kalvoren_tool::run_json_lines(in, out, arguments);
}

const kalvoren_tool::Registration REGISTRATION{{
    "installer-args",
    "the program and arguments an update's installer is started with",
    "  in:  {\"kind\": \"nsis\" | \"msi\" | \"executable\", \"mode\": \"passive\" | \"quiet\" | \"basicUi\",\n"
    "        \"program_args\": [...], \"installer_args\": [...], \"systemroot\": \"<SYSTEMROOT>\" | null,\n"
    "        \"installer\": \"<the installer's path>\"}\n"
    "       program_args: the running program's arguments after the program itself; mode defaults\n"
    "       to passive, the lists to empty, installer to \"installer\" (\"installer.msi\" for msi).\n"
    "  out: {\"program\": \"...\", \"args\": [...]}: nsis and msi as Windows is handed them (each argument\n"
    "       quoted for the installer's parser; Windows joins them with single blanks), executable as\n"
    "       this system starts it (the list as it is),\n"
    "       or {\"error\": \"...\"}: among others for msi without an absolute SYSTEMROOT.\n"
    "  example: echo '{\"kind\": \"executable\", \"program_args\": [\"a b\"]}' | kalvoren-tool installer-args\n",
    run,
}};

}  // namespace
