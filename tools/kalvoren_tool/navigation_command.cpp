// kalvoren-tool navigation: the navigation policy of "main" over JSON lines,
// deciding only (nothing is opened).
#include <iostream>
#include <istream>
#include <ostream>
#include <string>

#include "command.h"
#include "context/settings.h"
#include "src/lib/navigation.h"
#include "velmo/web/url.h"

namespace {

using nlohmann::json;
using Output = nlohmann::ordered_json;

// Maps the three policy decisions onto two booleans; "system" appears only when "load" is false,
// and only text that parses as a URL reaches the policy.
Output decide(const json& line, const kalvoren::AllowedHosts& hosts) {
  if (!line.is_object()) return Output{{"error", "expected an object {\"url\": ...}"}};
  const auto text = line.find("url");
  if (text == line.end() || !text->is_string()) return Output{{"error", "\"url\" must be a string"}};
  const auto url = velmo::web::Url::parse(text->get_ref<const std::string&>());
  if (!url) return Output{{"error", "\"url\" is not a valid URL"}};
  // Nothing leaves the switch by break and reaches the final return, which also catches any value
  // not listed here.
  switch (kalvoren::navigation_decision(*url, hosts)) {
    case kalvoren::NavigationDecision::Load:
      return Output{{"load", true}};
    case kalvoren::NavigationDecision::HandToSystem:
      return Output{{"load", false}, {"system", true}};
    case kalvoren::NavigationDecision::Nothing:
      break;
  }
  return Output{{"load", false}, {"system", false}};
}

// The --app-url handling is the same as deeplink's, but the origin must also parse with a host
// before any line is read.
int run(const kalvoren_tool::Args& args, std::istream& in, std::ostream& out) {
  const auto option = kalvoren_tool::app_url_option("navigation", args, kalvoren::context::build_settings().app_url);
  if (!option) return 2;
  const std::string_view app_url = *option;
  const auto origin = velmo::web::Url::parse(app_url);
  // An origin that does not parse, or parses without a host, stops the run with status 2 and a
  // message on standard error, since the allowed hosts are derived from it.
  if (!origin || !origin->has_host()) {
    std::cerr << "kalvoren-tool navigation: the service origin '" << app_url << "' has no host\n";
    return 2;
  }
  // The allowed hosts are computed once and shared by every line, so a different origin needs a
  // new run.
  const auto hosts = kalvoren::allowed_hosts(app_url);
  return kalvoren_tool::run_json_lines(in, out, [&](const json& line) { return decide(line, hosts); });
}

const kalvoren_tool::Registration REGISTRATION{{
    "navigation",
    "decide where a navigation of the main window goes",
    "  args: [--app-url <service origin>]   (default: this build's, the product's service origin)\n"
    "  in:  {\"url\": \"<URL text>\"}\n"
    "  out: {\"load\": true} when the page loads in the window,\n"
    "       {\"load\": false, \"system\": true} when the URL goes to the desktop's default handler,\n"
    "       {\"load\": false, \"system\": false} when the navigation is cancelled and nothing opens,\n"
    "       or {\"error\": \"...\"} when the line has no URL text or the text does not parse.\n"
    "  Nothing is opened: the policy is only asked.\n"
    "  example: echo '{\"url\": \"mailto:a@example.org\"}' | kalvoren-tool navigation\n",
    run,
}};

}  // namespace
