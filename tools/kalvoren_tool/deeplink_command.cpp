// kalvoren-tool deeplink: what "main" does with a deep-link event's payload.
#include <istream>
#include <ostream>
#include <string>

#include "command.h"
#include "context/settings.h"
#include "src/lib/deep_link.h"

namespace {

using nlohmann::json;
using Output = nlohmann::ordered_json;

// Turns one input line into one output object: shape errors become {"error": ...}, while a payload
// that deep_link_scripts rejects (an empty optional) becomes {"ignored": true}, so a bad line and
// an ignored event stay apart in the output.
Output judge(const json& line, std::string_view app_url) {
  if (!line.is_object()) return Output{{"error", "expected an object {\"payload\": ...}"}};
  const auto payload = line.find("payload");
  if (payload == line.end() || !payload->is_string()) return Output{{"error", "\"payload\" must be a string"}};
  auto scripts = kalvoren::deep_link_scripts(payload->get_ref<const std::string&>(), app_url);
  if (!scripts) return Output{{"ignored", true}};
  // "shown" is true on every result that is not ignored, and an empty scripts list still counts as
  // not ignored.
  return Output{{"ignored", false}, {"shown", true}, {"scripts", *scripts}};
}

int run(const kalvoren_tool::Args& args, std::istream& in, std::ostream& out) {
  // The origin comes from --app-url when given, else from the build's settings; an empty optional
  // ends the run with status 2 before any input line is read.
  const auto option = kalvoren_tool::app_url_option("deeplink", args, kalvoren::context::build_settings().app_url);
  if (!option) return 2;
  const std::string_view app_url = *option;
  // Every line is judged against the same origin, held in option, which lives until run returns.
  return kalvoren_tool::run_json_lines(in, out, [&](const json& line) { return judge(line, app_url); });
}

const kalvoren_tool::Registration REGISTRATION{{
    "deeplink",
    "the scripts a deep-link event makes the main window run",
    "  args: [--app-url <service origin>]   (default: this build's, the product's service origin)\n"
    "  in:  {\"payload\": \"<the event's payload text>\"}\n"
    "  out: {\"ignored\": true} when the payload is not a JSON array of URL texts (nothing happens),\n"
    "       {\"ignored\": false, \"shown\": true, \"scripts\": [...]} otherwise: \"main\" is shown and\n"
    "       focused, then runs each script in order (one per accepted link; none is possible),\n"
    "       or {\"error\": \"...\"} when the line has no payload text.\n"
    "  example: echo '{\"payload\": \"[\\\"kalvoren://invite/abc?ref=mail#top\\\"]\"}' | kalvoren-tool deeplink\n",
    run,
}};

}  // namespace
