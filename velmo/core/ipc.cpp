/*
 * Turns page requests into command calls and carries their answers back. Requests arrive either
 * through the custom scheme (handle_ipc_request, answered as an HTTP response) or through the
 * message channel (handle_ipc_message, answered by a script run in the page). Both paths check the
 * invoke key through the bridge, then share dispatch, which checks grants and routes the call to a
 * plugin or to the application's handler. Answers are tied to the document commit seen when the
 * request arrived. send_channel_message pushes channel messages to a page and parks large ones in
 * pending_channel_messages until the page fetches them.
 */
#include "velmo/core/ipc.h"

#include <charconv>

#include <sodium.h>

#include "velmo/bridge/command_check.h"
#include "velmo/bridge/page_origin.h"
#include "velmo/core/app.h"
#include "velmo/core/app_inner.h"
#include "velmo/core/loop_thread.h"

namespace velmo {
namespace {

using bridge::PageCall;

void report_key_mismatch(const AppInner& app) {
  *app.diagnostics << "page bridge: the invoke key of a page command did not match; the command was dropped"
                   << std::endl;
}

// Accepts only a complete unsigned decimal: "", "12x" and values past 64 bits give none.
std::optional<std::uint64_t> parse_id(std::string_view text) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

bridge::CallOrigin origin_of(const AppInner& app, std::string_view page_url) {
  static const std::vector<std::string> NO_PAGE_PROTOCOLS;
  return bridge::call_origin(app.context->config.build.frontend_location, NO_PAGE_PROTOCOLS, page_url);
}

// Error, and any value outside the listed cases, maps to the bridge's error kind.
bridge::AnswerKind kind_of(CommandAnswer::Kind kind) {
  switch (kind) {
    case CommandAnswer::Kind::Json:
      return bridge::AnswerKind::Json;
    case CommandAnswer::Kind::Bytes:
      return bridge::AnswerKind::Bytes;
    case CommandAnswer::Kind::Error:
      break;
  }
  return bridge::AnswerKind::Error;
}

// Channel messages too large to push wait here until the page of their window
// fetches them.
void answer_channel_fetch(AppInner& app, const std::string& window_label, const PageCall& call,
                          const Responder& reply) {
  // The id comes from the HEADER_CHANNEL_ID header; a missing or malformed header ends in the
  // not-found rejection.
  auto it = call.headers.find(std::string(HEADER_CHANNEL_ID));
  auto id = it == call.headers.end() ? std::nullopt : parse_id(it->second);
  std::optional<std::string> message;
  if (id) {
    std::lock_guard lock(app.channel_mutex);
    // Messages are keyed by window and id, so one window cannot fetch another's message. Each is
    // erased on its first fetch, so a second fetch of the same id is rejected.
    if (auto m = app.pending_channel_messages.find({window_label, *id}); m != app.pending_channel_messages.end()) {
      message = std::move(m->second);
      app.pending_channel_messages.erase(m);
    }
  }
  if (!message) {
    reply.reject("channel message not found");
    return;
  }
  reply.resolve(nlohmann::json::parse(*message, nullptr, false));
}

// The checks after the key, and the dispatch, in order: origin, grants, then
// the plugin or the application's handler. Loop thread.
void dispatch(const ShellApp& handle, const std::string& window_label, std::uint64_t commit, PageCall call,
              Responder reply) {
  AppInner& app = *handle.inner();
  require_loop_thread(*app.backend, "dispatch");
  // Calls without an id, or made when no ledger exists, skip this check and always run.
  if (!call.call_id.empty() && app.call_ledger &&
      !app.call_ledger->claim(window_label, call.call_id, call.command, reply)) {
    return;  // a repeat: answered with the first run's answer
  }
  // The window label serves as both the window and the web view label, since each window has one
  // web view of the same name.
  const auto decision =
      bridge::check_command(*app.access_checker, call.command, window_label, window_label, origin_of(app, call.page));
  if (decision.enforcement == bridge::Enforcement::Refused) {
    reply.reject(decision.error);
    return;
  }
  // The channel fetch is answered here, after the access check, without reaching any plugin.
  if (call.command == bridge::CHANNEL_FETCH_COMMAND) {
    answer_channel_fetch(app, window_label, call, reply);
    return;
  }

  CommandCall command;
  command.command = call.command;
  // A plugin command is handed its name within the plugin; any other command keeps the page's full
  // name, which `command` holds in either case.
  command.name = decision.target.kind == bridge::CommandKind::Plugin ? decision.target.command : call.command;
  command.args = std::move(call.args);
  command.bytes = std::move(call.bytes);
  command.headers = std::move(call.headers);
  command.window_label = window_label;
  command.webview_label = window_label;
  // The commit tags the call with the document that asked.
  command.document = CallDocument{commit, std::move(call.document)};
  command.grants = decision.grants;
  command.app = handle;
  command.reply = reply;

  if (decision.target.kind == bridge::CommandKind::Plugin) {
    Plugin* plugin = nullptr;
    for (auto& p : app.plugins) {
      if (p->name() == decision.target.plugin) {
        plugin = p.get();
        break;
      }
    }
    if (plugin == nullptr) {
      reply.reject(bridge::dispatch_error(call.command, decision.target, bridge::DispatchFailure::PluginMissing));
      return;
    }
    // Scopes are resolved only for plugin calls, from the grants the check found.
    command.scopes = app.access_checker->scopes(decision.target.plugin, decision.grants);
    // Declined means the plugin has no such command, and the call is rejected as unhandled.
    if (plugin->handle_command(command) == CommandOutcome::Declined) {
      reply.reject(bridge::dispatch_error(call.command, decision.target, bridge::DispatchFailure::CommandUnhandled));
    }
    return;
  }
  // With no application handler set, every non-plugin command is rejected as unhandled.
  if (!app.command_handler || app.command_handler(command) == CommandOutcome::Declined) {
    reply.reject(bridge::dispatch_error(call.command, decision.target, bridge::DispatchFailure::CommandUnhandled));
  }
}

IpcHttpResponse to_response(bridge::HttpAnswer answer) {
  return {answer.status, std::move(answer.headers), std::move(answer.body), IpcDelivery::Answer};
}

}  // namespace

void handle_ipc_request(const ShellApp& app, const std::string& window_label, IpcHttpRequest request,
                        std::function<void(IpcHttpResponse)> reply) {
  AppInner& inner = *app.inner();
  bridge::SchemeHead head{std::move(request.method), std::move(request.uri), std::move(request.headers)};
  // The head is judged before any body is read: an Answer verdict is replied at once, and Drop
  // means the invoke key did not match.
  auto judged = bridge::judge_scheme_head(head, inner.invoke_key);
  switch (judged.verdict) {
    case bridge::HeadVerdict::Answer:
      reply(to_response(std::move(judged.answer)));
      return;
    case bridge::HeadVerdict::Drop:
      report_key_mismatch(inner);
      reply(IpcHttpResponse{0, {}, {}, IpcDelivery::Release});
      return;
    case bridge::HeadVerdict::ReadBody:
      break;
  }
  // When a body reader is present it decides the size; an empty result from it is taken as too
  // large.
  auto size = request.body_too_large ? bridge::BodySize::TooLarge : bridge::BodySize::Within;
  if (request.read_body) {
    auto body = request.read_body(IPC_MAX_BODY);
    size = body ? bridge::BodySize::Within : bridge::BodySize::TooLarge;
    request.body = body ? std::move(*body) : std::string();
  }
  // The origin header is copied before the head is moved into scheme_call, for later use by
  // scheme_answer.
  const std::string origin = head.headers.count("origin") ? head.headers.at("origin") : std::string();
  auto read = bridge::scheme_call(std::move(head), std::move(request.body), size);
  if (auto* refused = std::get_if<bridge::HttpAnswer>(&read)) {
    reply(to_response(std::move(*refused)));
    return;
  }
  PageCall call = std::move(std::get<PageCall>(read));
  auto window = app.get_window(window_label);
  if (!window) {
    reply(IpcHttpResponse{0, {}, {}, IpcDelivery::Release});
    return;
  }
  // The document that asked. The engine routes a response to the request's
  // own document, but whether it still delivers one to a document that has
  // been replaced is the engine's business: the answer is given only while
  // that document is there, and is otherwise let go unanswered.
  const std::shared_ptr<WindowInner> asking = window->inner();
  const std::uint64_t commit = asking->document.load();
  // The reply is shared so that every copy of the responder refers to one callback.
  auto finish = std::make_shared<std::function<void(IpcHttpResponse)>>(std::move(reply));
  Responder responder(
      [finish, asking, commit, origin](CommandAnswer answer) {
        auto response = to_response(bridge::scheme_answer(kind_of(answer.kind), std::move(answer.body), origin));
        auto give = [finish, asking, commit, response = std::move(response)]() mutable {
          if (asking->document.load() != commit) response = IpcHttpResponse{0, {}, {}, IpcDelivery::Release};
          (*finish)(std::move(response));
        };
        // Judged on the loop thread, where commits are counted.
        auto owner = asking->app.lock();
        // The commit check runs on the loop thread; when the application is gone or does not take
        // the task, it runs on the answering thread instead.
        if (!owner || !ShellApp(owner).run_on_loop(give)) give();
      },
      call.command);
  dispatch(app, window_label, commit, std::move(call), std::move(responder));
}

void handle_ipc_message(const ShellApp& app, const std::string& window_label, const std::string& message,
                        const std::string& top_level_uri) {
  AppInner& inner = *app.inner();
  auto read = bridge::read_channel_message(message, inner.invoke_key, top_level_uri);
  if (auto* dropped = std::get_if<bridge::ChannelDrop>(&read)) {
    if (*dropped == bridge::ChannelDrop::KeyMismatch) report_key_mismatch(inner);
    if (*dropped == bridge::ChannelDrop::TooLarge) {
      *inner.diagnostics << "page bridge: a message of " << message.size()
                         << " bytes on the message channel is over the limit; dropped" << std::endl;
    }
    return;
  }
  auto window = app.get_window(window_label);
  if (!window) return;
  // The document that asked: its answer is run in no other.
  const std::shared_ptr<WindowInner> asking = window->inner();
  const std::uint64_t commit = asking->document.load();
  auto give = [asking, commit](std::string script) { (void)run_script_in_document(asking, commit, std::move(script)); };
  if (auto* refused = std::get_if<bridge::ChannelRefusal>(&read)) {
    // A refusal is answered to the page through its callback script, with the message passed as a
    // JSON string.
    give(bridge::callback_script(refused->error, nlohmann::json(refused->message).dump(), refused->document));
    return;
  }
  auto channel_call = std::make_shared<bridge::ChannelCall>(std::move(std::get<bridge::ChannelCall>(read)));
  // The call moves into dispatch, while the shared copy kept for the answer holds an empty call
  // that carries only the document.
  PageCall call = std::move(channel_call->call);
  channel_call->call = PageCall{};
  channel_call->call.document = call.document;
  Responder responder(
      [give, channel_call](const CommandAnswer& answer) {
        give(bridge::channel_answer_script(*channel_call, kind_of(answer.kind), answer.body));
      },
      call.command);
  dispatch(app, window_label, commit, std::move(call), std::move(responder));
}

bool send_channel_message(const ShellApp& app, const std::string& window_label, std::uint64_t channel_id,
                          std::uint64_t index, const nlohmann::json& message) {
  auto window = app.get_window(window_label);
  if (!window) return false;
  // Invalid UTF-8 in strings is replaced rather than making dump throw.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Messages over CHANNEL_PUSH_LIMIT are parked, and the page receives only their index and a
  // fetch id.
  if (text.size() > CHANNEL_PUSH_LIMIT) {
    AppInner& inner = *app.inner();
    // Random, and within what a page's number holds exactly (53 bits).
    std::uint64_t id = 0;
    {
      std::lock_guard lock(inner.channel_mutex);
      do {
        randombytes_buf(&id, sizeof id);
        // Zero, or an id already pending for this window, is drawn again, so each parked message
        // has its own nonzero id.
        id &= (std::uint64_t{1} << 53) - 1;
      } while (id == 0 || inner.pending_channel_messages.count({window_label, id}) != 0);
      inner.pending_channel_messages.emplace(std::make_pair(window_label, id), std::move(text));
    }
    nlohmann::json envelope = {{"index", index}, {"fetch", id}};
    return window->run_page_script(callback_script(channel_id, envelope.dump()));
  }
  // Small messages are spliced in as already-serialized JSON: index 3 with {"a":1} gives
  // {"index":3,"message":{"a":1}}.
  return window->run_page_script(
      callback_script(channel_id, "{\"index\":" + std::to_string(index) + ",\"message\":" + text + "}"));
}

}  // namespace velmo
