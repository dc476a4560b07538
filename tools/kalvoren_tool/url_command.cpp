// kalvoren-tool url: the URL parser over JSON lines.
#include <istream>
#include <ostream>

#include "command.h"
#include "velmo/web/url.h"

namespace {

using nlohmann::json;
using Output = nlohmann::ordered_json;
using velmo::web::Url;

// The members are written in the order href through hash, and ordered_json keeps that order in the
// output line.
Output describe(const Url& url) {
  return Output{{"href", url.href()},         {"origin", url.origin()},     {"protocol", url.protocol()},
                {"username", url.username()}, {"password", url.password()}, {"host", url.host()},
                {"hostname", url.hostname()}, {"port", url.port()},         {"pathname", url.pathname()},
                {"search", url.search()},     {"hash", url.hash()}};
}

Output parse_line(const json& line) {
  if (!line.is_object()) return Output{{"error", "expected an object {\"input\": ..., \"base\": ...}"}};
  const auto input = line.find("input");
  if (input == line.end() || !input->is_string()) return Output{{"error", "\"input\" must be a string"}};
  std::optional<Url> url;
  const auto base = line.find("base");
  // A missing "base" and "base": null both parse the input alone; a string base uses the
  // two-argument parse; any other type is an error rather than a parse failure.
  if (base == line.end() || base->is_null()) {
    url = Url::parse(input->get_ref<const std::string&>());
  } else if (base->is_string()) {
    url = Url::parse(input->get_ref<const std::string&>(), base->get_ref<const std::string&>());
  } else {
    return Output{{"error", "\"base\" must be a string or null"}};
  }
  // A parse failure, of the input or of a given base, gives {"failure": true}, which stays apart
  // from the {"error": ...} used for lines of the wrong shape.
  if (!url) return Output{{"failure", true}};
  return describe(*url);
}

int run(const kalvoren_tool::Args& /*args*/, std::istream& in, std::ostream& out) {
  return kalvoren_tool::run_json_lines(in, out, parse_line);
}

const kalvoren_tool::Registration REGISTRATION{{
    "url",
    "parse URLs by the WHATWG URL Standard",
    "  in:  {\"input\": \"<URL text>\", \"base\": \"<URL text>\"}   (base optional or null)\n"
    "  out: {\"href\", \"origin\", \"protocol\", \"username\", \"password\", \"host\", \"hostname\",\n"
    "        \"port\", \"pathname\", \"search\", \"hash\"} as the URL API's getters give them,\n"
    "       or {\"failure\": true} when the input (or the base) does not parse.\n"
    "  example: echo '{\"input\": \"../a?b\", \"base\": \"https://example.org/x/y\"}' | kalvoren-tool url\n",
    run,
}};

}  // namespace
