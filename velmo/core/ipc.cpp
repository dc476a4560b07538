#include "velmo/core/ipc.h"

#include <charconv>

#include "velmo/bridge/command_check.h"
#include "velmo/bridge/invoke_key.h"
#include "velmo/bridge/page_origin.h"
#include "velmo/core/app.h"
#include "velmo/core/app_inner.h"
#include "velmo/support/page_json.h"

namespace velmo {
namespace {

// A command as the page sent it, whichever road it took.
struct PageCall {
  std::string command;
  std::string key;
  std::string call_id;  // empty when the page sent none (or a malformed one)
  nlohmann::json args = nlohmann::json::object();
  std::string bytes;
  std::map<std::string, std::string> headers;
  bridge::CallOrigin origin = bridge::CallOrigin::remote(std::nullopt);
};

std::optional<std::uint64_t> parse_id(std::string_view text) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// "<document id>.<callback number>", both as the page bridge writes them.
bool valid_call_id(std::string_view id) {
  auto dot = id.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot > 64 || id.size() - dot - 1 == 0 || id.size() - dot - 1 > 20) {
    return false;
  }
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    bool ok = i < dot ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) : (i == dot || (c >= '0' && c <= '9'));
    if (!ok) return false;
  }
  return true;
}

bool valid_document_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bridge::CallOrigin origin_of(const AppInner& app, std::string_view page_url) {
  static const std::vector<std::string> NO_PAGE_PROTOCOLS;
  return bridge::call_origin(app.context->config.build.frontend_location, NO_PAGE_PROTOCOLS, page_url);
}

// Channel messages too large to push wait here until the page fetches them.
void answer_channel_fetch(AppInner& app, const PageCall& call, const Responder& reply) {
  auto it = call.headers.find(std::string(HEADER_CHANNEL_ID));
  auto id = it == call.headers.end() ? std::nullopt : parse_id(it->second);
  std::optional<std::string> message;
  if (id) {
    std::lock_guard lock(app.channel_mutex);
    if (auto m = app.pending_channel_messages.find(*id); m != app.pending_channel_messages.end()) {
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

// The checks and the dispatch, in order: key, origin, grants, then the plugin
// or the application's handler. Loop thread.
void dispatch(const ShellApp& handle, const std::string& window_label, PageCall call, Responder reply) {
  AppInner& app = *handle.inner();
  if (!bridge::invoke_key_matches(app.invoke_key, call.key)) {
    *app.diagnostics << "page bridge: the invoke key of a page command did not match; the command was dropped"
                     << std::endl;
    reply.discard();
    return;
  }
  if (!call.call_id.empty() && app.call_ledger &&
      !app.call_ledger->claim(window_label, call.call_id, call.command, reply)) {
    return;  // a repeat: answered with the first run's answer
  }
  const auto decision =
      bridge::check_command(*app.access_checker, call.command, window_label, window_label, call.origin);
  if (decision.enforcement == bridge::Enforcement::Refused) {
    reply.reject(decision.error);
    return;
  }
  if (call.command == bridge::CHANNEL_FETCH_COMMAND) {
    answer_channel_fetch(app, call, reply);
    return;
  }

  CommandCall command;
  command.command = call.command;
  command.name = decision.target.kind == bridge::CommandKind::Plugin ? decision.target.command : call.command;
  command.args = std::move(call.args);
  command.bytes = std::move(call.bytes);
  command.headers = std::move(call.headers);
  command.window_label = window_label;
  command.webview_label = window_label;
  command.grants = decision.grants;
  command.app = handle.inner();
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
    command.scopes = app.access_checker->scopes(decision.target.plugin, decision.grants);
    if (plugin->handle_command(command) == CommandOutcome::Declined) {
      reply.reject(bridge::dispatch_error(call.command, decision.target, bridge::DispatchFailure::CommandUnhandled));
    }
    return;
  }
  if (!app.command_handler || app.command_handler(command) == CommandOutcome::Declined) {
    reply.reject(bridge::dispatch_error(call.command, decision.target, bridge::DispatchFailure::CommandUnhandled));
  }
}

std::string header(const std::map<std::string, std::string>& headers, std::string_view name) {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string() : it->second;
}

IpcHttpResponse http_answer(int status, const std::string& origin, std::string content_type, std::string body) {
  IpcHttpResponse r;
  r.status = status;
  if (!origin.empty()) r.headers["Access-Control-Allow-Origin"] = origin;
  r.headers["Access-Control-Expose-Headers"] = "Velmo-Response";
  if (!content_type.empty()) r.headers["Content-Type"] = std::move(content_type);
  r.body = std::move(body);
  return r;
}

// "ipc://localhost/<percent-encoded command>" -> the command.
std::optional<std::string> command_of(const std::string& uri) {
  auto url = web::Url::parse(uri);
  if (!url || url->scheme() != IPC_SCHEME) return std::nullopt;
  std::string path = url->pathname();
  if (path.size() < 2 || path[0] != '/') return std::nullopt;
  return web::percent_decode(std::string_view(path).substr(1));
}

}  // namespace

void handle_ipc_request(const ShellApp& app, const std::string& window_label, IpcHttpRequest request,
                        std::function<void(IpcHttpResponse)> reply) {
  const std::string origin = header(request.headers, "origin");
  if (request.method == "OPTIONS") {
    // A preflight asks, runs nothing.
    auto r = http_answer(204, origin, "", "");
    r.headers["Access-Control-Allow-Methods"] = "POST";
    r.headers["Access-Control-Allow-Headers"] = header(request.headers, "access-control-request-headers");
    r.headers["Access-Control-Max-Age"] = "600";
    reply(std::move(r));
    return;
  }
  // Only a POST with an Origin and the bridge's own headers is a call: images,
  // frames, no-cors fetches and form posts never reach a command.
  if (request.method != "POST" || origin.empty() || !request.headers.count(std::string(HEADER_INVOKE_KEY)) ||
      !request.headers.count(std::string(HEADER_CALLBACK)) || !request.headers.count(std::string(HEADER_ERROR))) {
    reply(http_answer(403, "", "", ""));
    return;
  }
  if (request.body_too_large) {
    reply(http_answer(413, origin, "application/json", dump("the command's arguments are too large")));
    return;
  }
  auto command = command_of(request.uri);
  if (!command) {
    reply(http_answer(400, origin, "application/json", dump("no command in the request")));
    return;
  }

  PageCall call;
  call.command = std::move(*command);
  call.key = header(request.headers, HEADER_INVOKE_KEY);
  if (auto id = header(request.headers, HEADER_CALL); valid_call_id(id)) call.call_id = std::move(id);
  std::string content_type = header(request.headers, "content-type");
  content_type = content_type.substr(0, content_type.find(';'));
  if (content_type == "application/json") {
    call.args = support::parse_page_json(request.body);
    if (call.args.is_discarded()) {
      reply(http_answer(400, origin, "application/json", dump("the command's arguments are not JSON")));
      return;
    }
  } else if (content_type == "application/octet-stream") {
    call.bytes = std::move(request.body);
  } else if (!request.body.empty() || !content_type.empty()) {
    reply(http_answer(400, origin, "application/json", dump("unsupported content type `" + content_type + "`")));
    return;
  }
  call.origin = origin_of(*app.inner(), origin);
  call.headers = std::move(request.headers);

  Responder responder(
      [reply = std::move(reply), origin](CommandAnswer answer) {
        switch (answer.kind) {
          case CommandAnswer::Kind::Json:
            reply(http_answer(200, origin, "application/json", std::move(answer.body)));
            break;
          case CommandAnswer::Kind::Bytes:
            reply(http_answer(200, origin, "application/octet-stream", std::move(answer.body)));
            break;
          case CommandAnswer::Kind::Error:
            reply(http_answer(400, origin, "application/json", std::move(answer.body)));
            break;
        }
      },
      call.command);
  dispatch(app, window_label, std::move(call), std::move(responder));
}

std::string callback_script(std::uint64_t callback_id, const std::string& json_value, const std::string& document_id) {
  std::string script = "window.__VELMO_INTERNALS__&&window.__VELMO_INTERNALS__.runCallback(" +
                       std::to_string(callback_id) + "," + json_value;
  // The id is checked to be hexadecimal: it goes in as it is.
  if (!document_id.empty()) script += ",\"" + document_id + "\"";
  return script + ")";
}

struct CallLedger::Entry {
  std::mutex mutex;
  bool answered = false;
  std::optional<CommandAnswer> answer;  // kept when small enough
  std::vector<Responder> repeats;

  void record(const CommandAnswer& a) {
    std::vector<Responder> waiting;
    {
      std::lock_guard lock(mutex);
      answered = true;
      if (a.body.size() <= CALL_LEDGER_ANSWER_LIMIT) answer = a;
      waiting.swap(repeats);
    }
    for (auto& r : waiting) give(r);
  }

  void give(const Responder& r) {
    std::optional<CommandAnswer> copy;
    {
      std::lock_guard lock(mutex);
      copy = answer;
    }
    if (copy) {
      r.answer(std::move(*copy));
    } else {
      r.reject("this call was answered already");
    }
  }

  void add_repeat(const Responder& r) {
    {
      std::lock_guard lock(mutex);
      if (!answered) {
        repeats.push_back(r);
        return;
      }
    }
    give(r);
  }
};

bool CallLedger::claim(const std::string& window_label, const std::string& call_id, const std::string& command,
                       Responder& reply) {
  const std::string key = window_label + '\n' + call_id;
  std::shared_ptr<Entry> entry;
  bool fresh = false;
  {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      entry = it->second.first;
    } else {
      fresh = true;
      entry = std::make_shared<Entry>();
      order_.push_back(key);
      entries_.emplace(key, std::make_pair(entry, std::prev(order_.end())));
      if (entries_.size() > CALL_LEDGER_SIZE) {
        entries_.erase(order_.front());
        order_.pop_front();
      }
    }
  }
  if (!fresh) {
    entry->add_repeat(reply);
    return false;
  }
  Responder original = reply;
  reply = Responder(
      [entry, original](CommandAnswer answer) {
        entry->record(answer);
        original.answer(std::move(answer));
      },
      command);
  return true;
}

void handle_ipc_message(const ShellApp& app, const std::string& window_label, const std::string& message,
                        const std::string& top_level_uri) {
  auto m = support::parse_page_json(message);
  if (!m.is_object()) return;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = m.find(key);
    if (it == m.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = m.find(key);
    if (it == m.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  auto cmd = text("cmd");
  auto key = text("invokeKey");
  auto call_id = text("call");
  auto document = text("document");
  if (document && !valid_document_id(*document)) document.reset();
  auto callback = id("callback");
  auto error = id("error");
  // Without its callbacks a message cannot be answered: dropped.
  if (!callback || !error) return;

  auto window = app.get_window(window_label);
  if (!window) return;
  Responder responder(
      [window = *window, callback = *callback, error = *error,
       doc = document.value_or("")](const CommandAnswer& answer) {
        switch (answer.kind) {
          case CommandAnswer::Kind::Json:
            (void)window.run_page_script(callback_script(callback, answer.body, doc));
            break;
          case CommandAnswer::Kind::Bytes: {
            nlohmann::json bytes = nlohmann::json::array();
            for (unsigned char c : answer.body) bytes.push_back(c);
            (void)window.run_page_script(callback_script(callback, dump({{"__bytes__", bytes}}), doc));
            break;
          }
          case CommandAnswer::Kind::Error:
            (void)window.run_page_script(callback_script(error, answer.body, doc));
            break;
        }
      },
      cmd.value_or(""));
  if (!cmd || !key) {
    if (!key) {
      responder.discard();  // no key: not a page command of ours
      return;
    }
    responder.reject("no command in the message");
    return;
  }

  PageCall call;
  call.command = std::move(*cmd);
  call.key = std::move(*key);
  if (call_id && valid_call_id(*call_id)) call.call_id = std::move(*call_id);
  if (auto p = m.find("payload"); p != m.end()) {
    if (p->is_object() && p->contains("__bytes__") && (*p)["__bytes__"].is_array()) {
      for (const auto& b : (*p)["__bytes__"]) {
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
          responder.reject("the command's arguments are not bytes");
          return;
        }
        call.bytes.push_back(static_cast<char>(b.get<std::uint64_t>()));
      }
    } else {
      call.args = std::move(*p);
    }
  }
  if (auto o = m.find("options"); o != m.end() && o->is_object()) {
    if (auto h = o->find("headers"); h != o->end() && h->is_object()) {
      for (auto& [name, value] : h->items()) {
        if (!value.is_string()) continue;
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        call.headers[lower] = value.get<std::string>();
      }
    }
  }
  call.origin = origin_of(*app.inner(), top_level_uri);
  dispatch(app, window_label, std::move(call), std::move(responder));
}

bool send_channel_message(const ShellApp& app, const std::string& window_label, std::uint64_t channel_id,
                          std::uint64_t index, const nlohmann::json& message) {
  auto window = app.get_window(window_label);
  if (!window) return false;
  std::string text = dump(message);
  nlohmann::json envelope = {{"index", index}};
  if (text.size() > CHANNEL_PUSH_LIMIT) {
    AppInner& inner = *app.inner();
    std::lock_guard lock(inner.channel_mutex);
    std::uint64_t id = inner.next_channel_message++;
    inner.pending_channel_messages.emplace(id, std::move(text));
    envelope["fetch"] = id;
    return window->run_page_script(callback_script(channel_id, dump(envelope)));
  }
  return window->run_page_script(
      callback_script(channel_id, "{\"index\":" + std::to_string(index) + ",\"message\":" + text + "}"));
}

}  // namespace velmo
