// The page bridge's native side takes requests and messages that any page can
// shape. Any bytes, as a bridge-scheme request or as a message of the
// script-message channel, give an answer or none, never a crash, and never an
// answer that carries the key.
//
// The text "KEY" in the input stands for the real invoke key, so that inputs
// get past the key check and reach the grants and the dispatch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "velmo/backend/testing/testing_backend.h"
#include "velmo/bridge/access_checker.h"
#include "velmo/core/app.h"
#include "velmo/core/app_inner.h"
#include "velmo/core/ipc.h"

namespace {

struct Harness {
  std::shared_ptr<velmo::testing::TestingWorld> world = velmo::testing::TestingWorld::create();
  std::ostringstream diagnostics;
  std::optional<velmo::ShellApp> app;

  Harness() {
    velmo::Builder builder(world->make_backend(), world->services());
    builder.diagnostics(diagnostics).invoke_handler([](velmo::CommandCall& call) {
      if (call.command != "echo") return velmo::CommandOutcome::Declined;
      call.reply.resolve(call.args.is_object() ? call.args.size() : 0);
      return velmo::CommandOutcome::Handled;
    });
    velmo::bridge::ResolvedPermissions resolved;
    velmo::bridge::CommandGrant grant;
    grant.origin = velmo::bridge::LocalOrigin{};
    grant.windows.push_back(velmo::web::WildcardPattern::compile("*").value());
    for (const char* key : {"plugin:app|version", "plugin:event|emit", "plugin:path|join", "plugin:window|title",
                            "plugin:window|inner_size"}) {
      resolved.allowed_commands[key] = {grant};
    }
    velmo::ShellContext context;
    context.config.build.frontend_location = velmo::web::Url::parse("https://app.example/");
    context.access_checker = std::make_shared<const velmo::bridge::SharedAccessChecker>(
        velmo::bridge::AccessChecker(velmo::bridge::PermissionManifests{}, std::move(resolved)));
    context.assets = std::make_unique<velmo::AssetStore>();
    app.emplace(std::move(std::move(builder).build(std::move(context)).value()));
    world->become_loop_thread();
    velmo::WindowSpec spec;
    spec.label = "w";
    spec.url = velmo::WindowUrl::app_path("x");
    (void)app->build_window(std::move(spec));
  }
};

std::string with_key(std::string text, const std::string& key) {
  for (size_t at = text.find("KEY"); at != std::string::npos; at = text.find("KEY", at + key.size())) {
    text.replace(at, 3, key);
  }
  return text;
}

// Splits at the first '\n'.
std::pair<std::string, std::string> cut(const std::string& text) {
  auto nl = text.find('\n');
  if (nl == std::string::npos) return {text, {}};
  return {text.substr(0, nl), text.substr(nl + 1)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness h;
  if (size == 0) return 0;
  const std::string key = h.app->inner()->invoke_key;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (data[0] & 1) {
    // "<top-level uri>\n<message>"
    auto [uri, message] = cut(input);
    velmo::handle_ipc_message(*h.app, "w", with_key(message, key), uri);
    h.world->drain();
  } else {
    // "<method>\n<uri>\n<origin>\n<content type>\n<call id>\n<body>"
    velmo::IpcHttpRequest r;
    std::string rest;
    std::tie(r.method, rest) = cut(input);
    std::tie(r.uri, rest) = cut(rest);
    std::string origin, type, call;
    std::tie(origin, rest) = cut(rest);
    std::tie(type, rest) = cut(rest);
    std::tie(call, r.body) = cut(rest);
    r.headers = {{"origin", origin},      {"content-type", type}, {"velmo-invoke-key", key},
                 {"velmo-callback", "1"}, {"velmo-error", "2"},   {"velmo-call", call}};
    r.body_too_large = (data[0] & 2) != 0;
    // What the input itself holds may come back (an echoed origin, a command
    // name in an error): only a key the input did not hold is a leak.
    const bool key_in_input = input.find(key) != std::string::npos;
    velmo::handle_ipc_request(*h.app, "w", std::move(r), [&](const velmo::IpcHttpResponse& response) {
      if (key_in_input) return;
      if (response.body.find(key) != std::string::npos) std::abort();
      for (const auto& [name, value] : response.headers)
        if (value.find(key) != std::string::npos) std::abort();
    });
    h.world->drain();
    for (const auto& script : h.world->window("w")->scripts)
      if (!key_in_input && script.find(key) != std::string::npos) std::abort();
  }
  h.world->window("w")->scripts.clear();
  h.diagnostics.str("");
  return 0;
}
