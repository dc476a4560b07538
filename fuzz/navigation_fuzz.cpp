// Fuzz target of the navigation policy of "main" and of the opener's
// open_url command. Properties, for URLs of any shape:
// - the policy never crashes; the handler loads exactly what the decision
//   loads, and only data: URLs and allowed hosts;
// - it hands the system at most one text, which is the URL's own href, with
//   no program, and of one of the four external schemes;
// - open_url opens only URLs of the four schemes that its scope allows, as
//   their href, never with a program, and answers every call exactly once.
//
// Layout of the fuzz input: byte 0 picks policy or command (and a `with`
// argument), the rest is the URL text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/settings.h"
#include "src/lib/navigation.h"
#include "velmo/plugins/opener.h"
#include "velmo/web/url.h"

namespace {

using velmo::web::Url;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

struct Recorder {
  std::vector<std::pair<std::string, std::optional<std::string>>> opened;
  velmo::plugins::OpenerPlugin::SystemOpen fake() {
    return [this](std::string_view text, const std::optional<std::string>& program) -> velmo::Result<void> {
      opened.emplace_back(std::string(text), program);
      return velmo::ok();
    };
  }
};

bool external(std::string_view text) {
  auto url = Url::parse(text);
  using velmo::plugins::OPENER_SCHEMES;
  return url && std::find(OPENER_SCHEMES.begin(), OPENER_SCHEMES.end(), url->scheme()) != OPENER_SCHEMES.end();
}

void check_policy(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return;  // the framework asks the policy only about URLs that parse
  static const auto HOSTS = kalvoren::allowed_hosts(kalvoren::context::build_settings().app_url);
  const auto decision = kalvoren::navigation_decision(*url);
  Recorder recorder;
  velmo::plugins::OpenerPlugin opener(recorder.fake(), [](auto, auto done) { done(velmo::ok()); });
  const bool loads = kalvoren::allow_navigation(&opener, *url);
  if (loads != (decision == kalvoren::NavigationDecision::Load)) fail("handler and decision disagree", text);
  if (loads && url->scheme() != "data" &&
      (!url->has_host() || std::find(HOSTS.begin(), HOSTS.end(), url->host_serialized()) == HOSTS.end())) {
    fail("loads a URL that is neither data: nor of an allowed host", text);
  }
  const std::size_t expected = decision == kalvoren::NavigationDecision::HandToSystem ? 1 : 0;
  if (recorder.opened.size() != expected) fail("opened a number of times other than the decision says", text);
  for (const auto& [opened, program] : recorder.opened) {
    if (program || opened != url->href() || !external(opened)) fail("handed the system something else", text);
  }
}

void check_open_url(std::string_view text, bool with_program) {
  Recorder recorder;
  velmo::plugins::OpenerPlugin opener(recorder.fake(), [](auto, auto done) { done(velmo::ok()); });
  int answers = 0;
  velmo::CommandCall call;
  call.command = "plugin:opener|open_url";
  call.name = "open_url";
  call.args = {{"url", std::string(text)}};
  if (with_program) call.args["with"] = "/bin/sh";
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    call.scopes.global.allow.push_back({{"url", pattern}});
  }
  call.reply = velmo::Responder([&](const velmo::CommandAnswer&) { ++answers; }, call.command);
  if (opener.handle_command(call) != velmo::CommandOutcome::Handled) fail("open_url declined", text);
  // Answered by the command itself, not by the responder's last copy going away.
  if (!call.reply.answered()) fail("open_url left the call unanswered", text);
  call.reply = {};
  if (answers != 1) fail("open_url answered other than once", text);
  if (with_program && !recorder.opened.empty()) fail("opened with a program named", text);
  for (const auto& [opened, program] : recorder.opened) {
    const auto url = Url::parse(text);
    if (program || !url || opened != url->href() || !external(opened)) fail("open_url opened something else", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned selector = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((selector & 1) == 0) {
    check_policy(text);
  } else {
    // nlohmann::json takes only UTF-8 texts from a page (the bridge parsed them).
    check_open_url(text, (selector & 2) != 0);
  }
  return 0;
}
