/*
 * Implements the bridge's two transports as pure translations. A scheme request goes first through
 * judge_scheme_head, which answers it, drops it or asks for its body. scheme_call then builds the
 * PageCall, and scheme_answer wraps the result with CORS headers that echo the request's Origin. A
 * channel message goes through read_channel_message, which checks the size and the key before any
 * parsing, and its answer becomes a script built by channel_answer_script. Both roads use the same
 * id validators, which guard every document id before it is written into a callback script.
 */
#include "velmo/bridge/transport.h"

#include <charconv>

#include "velmo/bridge/invoke_key.h"
#include "velmo/support/page_json.h"
#include "velmo/web/url.h"

namespace velmo::bridge {
namespace {

std::string dump(const nlohmann::json& j) {
  // Compact output without ASCII escaping. Invalid UTF-8 is replaced rather than throwing, so
  // dumping page-supplied text cannot fail.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Lookup is exact, and Headers keys are lower-case, so names must be passed in lower case. A null
// pointer tells an absent header from an empty one.
const std::string* find_header(const Headers& headers, std::string_view name) {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? nullptr : &it->second;
}

std::string header(const Headers& headers, std::string_view name) {
  const std::string* value = find_header(headers, name);
  return value ? *value : std::string();
}

HttpAnswer http_answer(int status, const std::string& origin, std::string content_type, std::string body) {
  HttpAnswer r;
  r.status = status;
  // The 403 envelope refusal passes an empty origin, so it carries no Allow-Origin and the page
  // cannot read it.
  if (!origin.empty()) r.headers["Access-Control-Allow-Origin"] = origin;
  r.headers["Access-Control-Expose-Headers"] = "Velmo-Response";
  if (!content_type.empty()) r.headers["Content-Type"] = std::move(content_type);
  r.body = std::move(body);
  return r;
}

// The text is sent as a JSON string, so "no command" goes out as "\"no command\"".
HttpAnswer refusal(const std::string& origin, int status, const std::string& text) {
  return http_answer(status, origin, "application/json", dump(text));
}

// "ipc://localhost/<percent-encoded command>" -> the command.
std::optional<std::string> command_of(const std::string& uri) {
  auto url = web::Url::parse(uri);
  if (!url || url->scheme() != IPC_SCHEME) return std::nullopt;
  std::string path = url->pathname();
  if (path.size() < 2 || path[0] != '/') return std::nullopt;
  return web::percent_decode(std::string_view(path).substr(1));
}

std::string content_type_of(const Headers& headers) {
  std::string type = header(headers, "content-type");
  // "application/json; charset=utf-8" gives "application/json". Nothing is trimmed or lower-cased,
  // so "application/json ;x" does not match.
  return type.substr(0, type.find(';'));
}

bool known_content_type(const std::string& type) {
  // An empty type means the header was absent; scheme_call then refuses such a call if it has a
  // body.
  return type.empty() || type == "application/json" || type == "application/octet-stream";
}

// The key of a channel message as the bridge script writes it at the front;
// nothing behind it is looked at.
std::optional<std::string_view> channel_key(std::string_view message) {
  if (message.substr(0, CHANNEL_KEY_OPENING.size()) != CHANNEL_KEY_OPENING) return std::nullopt;
  std::string_view rest = message.substr(CHANNEL_KEY_OPENING.size());
  // The key is Z85 text, which has no quote or backslash.
  auto end = rest.find('"');
  // The key ends at the first quote, and longer than 64 characters is refused without scanning
  // further.
  if (end == std::string_view::npos || end > 64) return std::nullopt;
  return rest.substr(0, end);
}

}  // namespace

bool valid_call_id(std::string_view id) {
  auto dot = id.find('.');
  // The id is 1 to 64 characters before the dot and 1 to 20 after. "3fa.12" passes, while
  // "3FA.12", "3fa." and ".12" fail.
  if (dot == std::string_view::npos || dot == 0 || dot > 64 || id.size() - dot - 1 == 0 || id.size() - dot - 1 > 20) {
    return false;
  }
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    // Lower-case hex before the dot and decimal digits after it, so a second dot fails.
    bool ok = i < dot ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) : (i == dot || (c >= '0' && c <= '9'));
    if (!ok) return false;
  }
  return true;
}

// The same rule as the part before the dot in a call id.
bool valid_document_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

HeadJudgement judge_scheme_head(const SchemeHead& head, std::string_view invoke_key) {
  const std::string origin = header(head.headers, "origin");
  // The preflight is answered before the envelope and key checks, because it cannot carry the key.
  // The requested headers are echoed back and the answer may be cached for 600 seconds.
  if (head.method == "OPTIONS") {
    // A preflight asks, runs nothing; it cannot carry the key's value.
    auto r = http_answer(204, origin, "", "");
    r.headers["Access-Control-Allow-Methods"] = "POST";
    r.headers["Access-Control-Allow-Headers"] = header(head.headers, "access-control-request-headers");
    r.headers["Access-Control-Max-Age"] = "600";
    return {HeadVerdict::Answer, std::move(r)};
  }
  // The envelope: only a POST with an Origin and the bridge's own headers is
  // a call. Images, frames, no-cors fetches and form posts are not.
  const std::string* key = find_header(head.headers, HEADER_INVOKE_KEY);
  if (head.method != "POST" || origin.empty() || key == nullptr || !find_header(head.headers, HEADER_CALLBACK) ||
      !find_header(head.headers, HEADER_ERROR)) {
    return {HeadVerdict::Answer, http_answer(403, "", "", "")};
  }
  // Then the key, before anything of the call is looked at.
  if (!invoke_key_matches(invoke_key, *key)) return {HeadVerdict::Drop, {}};
  // The command is checked here and again in scheme_call.
  if (!command_of(head.uri)) return {HeadVerdict::Answer, refusal(origin, 400, "no command in the request")};
  if (const std::string type = content_type_of(head.headers); !known_content_type(type)) {
    return {HeadVerdict::Answer, refusal(origin, 400, "unsupported content type `" + type + "`")};
  }
  return {HeadVerdict::ReadBody, {}};
}

std::variant<PageCall, HttpAnswer> scheme_call(SchemeHead head, std::string body, BodySize size) {
  const std::string origin = header(head.headers, "origin");
  // The caller decides TooLarge; the body is not inspected.
  if (size == BodySize::TooLarge) return refusal(origin, 413, "the command's arguments are too large");
  auto command = command_of(head.uri);
  if (!command) return refusal(origin, 400, "no command in the request");
  PageCall call;
  call.command = std::move(*command);
  // A missing or malformed id leaves call_id and document empty, and the call still goes on.
  if (auto id = header(head.headers, HEADER_CALL); valid_call_id(id)) {
    // "<document id>.<callback number>": the sending document names itself.
    call.document = id.substr(0, id.find('.'));
    call.call_id = std::move(id);
  }
  const std::string type = content_type_of(head.headers);
  if (type == "application/json") {
    call.args = support::parse_page_json(body);
    if (call.args.is_discarded()) return refusal(origin, 400, "the command's arguments are not JSON");
  } else if (type == "application/octet-stream") {
    call.bytes = std::move(body);
  } else if (!body.empty() || !type.empty()) {
    return refusal(origin, 400, "unsupported content type `" + type + "`");
  }
  // For this road the page is the Origin header, not a full page URL.
  call.page = origin;
  call.headers = std::move(head.headers);
  return call;
}

HttpAnswer scheme_answer(AnswerKind kind, std::string body, const std::string& origin) {
  switch (kind) {
    case AnswerKind::Json:
      return http_answer(200, origin, "application/json", std::move(body));
    case AnswerKind::Bytes:
      return http_answer(200, origin, "application/octet-stream", std::move(body));
    case AnswerKind::Error:
      break;
  }
  // An Error answer is a 400 with the body sent as given, so the caller must supply JSON.
  return http_answer(400, origin, "application/json", std::move(body));
}

ChannelReading read_channel_message(std::string_view message, std::string_view invoke_key, std::string page) {
  if (message.size() > CHANNEL_MESSAGE_LIMIT) return ChannelDrop::TooLarge;
  auto key = channel_key(message);
  if (!key || !invoke_key_matches(invoke_key, *key)) return ChannelDrop::KeyMismatch;

  // The whole message is parsed, the key included, only after the key has matched.
  auto m = support::parse_page_json(message);
  if (!m.is_object()) return ChannelDrop::Malformed;
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = m.find(name);
    if (it == m.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = [&](const char* name) -> std::optional<std::uint64_t> {
    auto it = m.find(name);
    // Negative or fractional numbers are not unsigned, so they count as missing ids.
    if (it == m.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  auto callback = id("callback");
  auto error = id("error");
  // Without its callbacks a message cannot be answered.
  if (!callback || !error) return ChannelDrop::Malformed;

  ChannelCall out;
  out.callback = *callback;
  out.error = *error;
  // An invalid document id is dropped, so answers to this call are not targeted at one document.
  if (auto document = text("document"); document && valid_document_id(*document)) out.call.document = *document;
  auto cmd = text("cmd");
  if (!cmd) return ChannelRefusal{*error, "no command in the message", out.call.document};
  out.call.command = std::move(*cmd);
  if (auto call_id = text("call"); call_id && valid_call_id(*call_id)) out.call.call_id = std::move(*call_id);
  if (auto p = m.find("payload"); p != m.end()) {
    // {"__bytes__":[1,255]} becomes the bytes "\x01\xff" and args stays an empty object. Other
    // keys beside __bytes__ are ignored.
    if (p->is_object() && p->contains("__bytes__") && (*p)["__bytes__"].is_array()) {
      for (const auto& b : (*p)["__bytes__"]) {
        // One element outside 0 to 255, or one that is not a number, refuses the whole call.
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
          return ChannelRefusal{*error, "the command's arguments are not bytes", out.call.document};
        }
        out.call.bytes.push_back(static_cast<char>(b.get<std::uint64_t>()));
      }
    } else {
      // Any other payload, including a non-object, becomes args as it is.
      out.call.args = std::move(*p);
    }
  }
  if (auto o = m.find("options"); o != m.end() && o->is_object()) {
    if (auto h = o->find("headers"); h != o->end() && h->is_object()) {
      for (auto& [name, value] : h->items()) {
        if (!value.is_string()) continue;
        std::string lower = name;
        // Names are lowered to match the Headers convention. Two names that differ only in case
        // end with one value.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.call.headers[lower] = value.get<std::string>();
      }
    }
  }
  // The page comes from the caller, not from the message.
  out.call.page = std::move(page);
  return out;
}

std::string callback_script(std::uint64_t callback_id, const std::string& json_value, const std::string& document_id) {
  // The guard keeps the script from throwing in a page without the internals. json_value is
  // inserted verbatim, so it must already be JSON.
  std::string script = "window.__VELMO_INTERNALS__&&window.__VELMO_INTERNALS__.runCallback(" +
                       std::to_string(callback_id) + "," + json_value;
  // Only a checked hexadecimal id goes in as it is.
  if (valid_document_id(document_id)) script += ",\"" + document_id + "\"";
  return script + ")";
}

std::string channel_answer_script(const ChannelCall& call, AnswerKind kind, const std::string& body) {
  switch (kind) {
    case AnswerKind::Json:
      return callback_script(call.callback, body, call.call.document);
    case AnswerKind::Bytes: {
      nlohmann::json bytes = nlohmann::json::array();
      // Iterating as unsigned char keeps byte values from 0 to 255, matching the payload form the
      // channel accepts.
      for (unsigned char c : body) bytes.push_back(c);
      return callback_script(call.callback, dump({{"__bytes__", bytes}}), call.call.document);
    }
    case AnswerKind::Error:
      break;
  }
  // Errors go to the error callback with the body as given.
  return callback_script(call.error, body, call.call.document);
}

}  // namespace velmo::bridge
