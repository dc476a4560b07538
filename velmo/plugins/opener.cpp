/*
 * Carries out the opener's page commands. open_url parses the URL, keeps it to OPENER_SCHEMES and
 * then to the command and global URL scopes, and passes the parsed href to the system opener.
 * reveal_item_in_dir checks the paths and answers when the file manager calls back, and open_path
 * always refuses. url_in_scope checks deny entries before allow entries, each with a '*' glob.
 * Both system hooks come from the constructor and fall back to the desktop's own.
 */
#include "velmo/plugins/opener.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "velmo/core/core_plugins_support.h"
#include "velmo/js/scripts.h"
#include "velmo/os/file_manager.h"
#include "velmo/os/system_open.h"
#include "velmo/web/url.h"

namespace velmo::plugins {
namespace {

using core_plugins::Answer;
using core_plugins::Args;
using core_plugins::CommandEntry;

// '*' matches any run of characters (none included); everything else itself.
bool glob_matches(std::string_view pattern, std::string_view text) {
  // star is the last '*' seen and resume the text position it was taken at; on a later mismatch
  // the match restarts from there.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // A mismatch after a '*' lets that star swallow one more character and retries the rest of
      // the pattern: "a*c" on "abcbc" first ends with "bc" over, so the star grows until the last
      // 'c' lines up.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool any_entry_matches(const std::vector<bridge::ScopeValue>& entries, std::string_view url) {
  return std::any_of(entries.begin(), entries.end(), [&](const bridge::ScopeValue& entry) {
    // Entries that are not objects or lack a text "url" never match.
    if (!entry.is_object()) return false;
    const auto pattern = entry.find("url");
    return pattern != entry.end() && pattern->is_string() && glob_matches(pattern->get_ref<const std::string&>(), url);
  });
}

bool opener_scheme(std::string_view scheme) {
  return std::find(OPENER_SCHEMES.begin(), OPENER_SCHEMES.end(), scheme) != OPENER_SCHEMES.end();
}

// The `paths` argument: a non-empty list of absolute paths of existing items,
// in their lexically normal form.
Result<std::vector<std::string>> existing_absolute_paths(const Args& args) {
  constexpr std::string_view KEY = "paths";
  const auto* value = args.find(KEY);
  if (value == nullptr) return args.invalid(KEY, "missing required key");
  // An empty list is refused like a wrong type.
  if (!value->is_array() || value->empty()) return args.invalid(KEY, "expected a non-empty list of absolute paths");
  std::vector<std::string> paths;
  for (const auto& item : *value) {
    if (!item.is_string()) return args.invalid(KEY, "expected a non-empty list of absolute paths");
    const auto& text = item.get_ref<const std::string&>();
    const std::filesystem::path path(text);
    // Text holding a NUL is refused before the filesystem is asked about it.
    if (text.find('\0') != std::string::npos || !path.is_absolute()) {
      return args.invalid(KEY, "\"" + text + "\" is not an absolute path");
    }
    std::error_code error;
    // With an error_code, a failed check counts as not existing instead of throwing.
    if (!std::filesystem::exists(path, error)) return Error{"path \"" + text + "\" does not exist"};
    // Dot parts are removed by text alone, without following links: "/a/./b/../c" becomes "/a/c";
    // a trailing slash stays and is stripped next, except for "/" itself.
    std::string normal = path.lexically_normal().string();
    // "/a/b/" names the folder b, whose own folder is "/a".
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    paths.push_back(std::move(normal));
  }
  return paths;
}

}  // namespace

bool url_in_scope(std::string_view url, const bridge::CommandScopes& scopes) {
  // Deny in either scope wins; with no allow entry anywhere every URL is out of scope.
  if (any_entry_matches(scopes.command.deny, url) || any_entry_matches(scopes.global.deny, url)) return false;
  return any_entry_matches(scopes.command.allow, url) || any_entry_matches(scopes.global.allow, url);
}

// An empty function given for either hook is replaced by the desktop's own.
OpenerPlugin::OpenerPlugin(SystemOpen system_open, RevealItems reveal_items)
    : system_open_(system_open ? std::move(system_open) : SystemOpen(&os::open_with_system)),
      reveal_items_(reveal_items ? std::move(reveal_items) : RevealItems(&os::reveal_items_in_dir)) {}

std::vector<PageScript> OpenerPlugin::page_scripts() const {
  // The click script goes to the main frame only.
  return {{std::string(js::opener_click_script()), ScriptFrames::MainFrameOnly}};
}

Result<void> OpenerPlugin::open_with_system(std::string_view text, const std::optional<std::string>& program) const {
  return system_open_(text, program);
}

struct OpenerCommands {
  static Answer open_url(OpenerPlugin& plugin, const CommandCall& call, const Args& args) {
    auto text = args.string("url");
    if (!text) return text.error();
    // Only the desktop's default handler for the URL's scheme ever runs.
    if (args.has("with")) {
      return args.invalid("with", "choosing the program is not allowed; the default handler opens the URL");
    }
    auto url = web::Url::parse(*text);
    if (!url) return args.invalid("url", "\"" + *text + "\" is not a valid URL");
    // The parser's href is used for the scope check and for opening, so the scope sees exactly the
    // text that is opened.
    const std::string href = url->href();
    // The scheme list is checked before the scope, so no scope entry can let another scheme
    // through.
    if (!opener_scheme(url->scheme())) {
      return Error{"url " + href + " is not allowed: only http, https, mailto and tel URLs are opened"};
    }
    if (!url_in_scope(href, call.scopes)) return Error{"url " + href + " is not allowed by the opener's URL scope"};
    // No program: the default handler for the scheme opens it.
    auto opened = plugin.open_with_system(href, std::nullopt);
    if (!opened) return opened.error();
    return nullptr;
  }

  static Answer reveal_item_in_dir(OpenerPlugin& plugin, const CommandCall& call, const Args& args) {
    auto paths = existing_absolute_paths(args);
    if (!paths) return paths.error();
    // The reply is copied into the callback, which resolves or rejects it after this command has
    // returned.
    plugin.reveal_items_(std::move(*paths), [reply = call.reply](const Result<void>& result) {
      if (result) {
        reply.resolve(nullptr);
      } else {
        reply.reject(result.error().message);
      }
    });
    // Returned instead of a value because the answer is sent from the callback.
    return core_plugins::AnsweredLater{};
  }

  static Answer open_path(OpenerPlugin&, const CommandCall&, const Args&) {
    // Not granted to any page; should a capability ever let it through, a page
    // still does not get to open files of its choosing.
    return Error{"Command open_path is not allowed: the opener opens no path that a page names"};
  }
};

namespace {

// The names run_command looks up and command_names lists.
constexpr CommandEntry<OpenerPlugin> OPENER_COMMANDS[] = {
    {"open_url", OpenerCommands::open_url},
    {"reveal_item_in_dir", OpenerCommands::reveal_item_in_dir},
    {"open_path", OpenerCommands::open_path},
};

}  // namespace

CommandOutcome OpenerPlugin::handle_command(CommandCall& call) {
  return core_plugins::run_command(*this, call, OPENER_COMMANDS);
}

std::vector<std::string_view> OpenerPlugin::command_names() const {
  return core_plugins::command_names(OPENER_COMMANDS);
}

}  // namespace velmo::plugins
