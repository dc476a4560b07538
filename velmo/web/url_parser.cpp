#include "velmo/web/url_parser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "velmo/support/utf8.h"
#include "velmo/web/host.h"
#include "velmo/web/url_charsets.h"

namespace velmo::web {

namespace {

using detail::append_encoded;
using detail::ASCII_ALPHA;
using detail::ASCII_DIGIT;
using detail::ascii_lower;

constexpr int END = -1;  // the EOF code point

using detail::ByteSet;

// Bytes that end a run of plain bytes in a state (see take_run).
constexpr ByteSet NO_STOP{};
constexpr ByteSet HASH_STOP = ByteSet{}.with("#");
constexpr ByteSet QUERY_OR_HASH_STOP = ByteSet{}.with("?#");
constexpr ByteSet AUTHORITY_STOP = ByteSet{}.with("@/?#");
constexpr ByteSet SPECIAL_AUTHORITY_STOP = AUTHORITY_STOP.with("\\");
constexpr ByteSet HOST_STOP = ByteSet{}.with(":[]/?#");
constexpr ByteSet SPECIAL_HOST_STOP = HOST_STOP.with("\\");
constexpr ByteSet PATH_STOP = ByteSet{}.with("/?#");
constexpr ByteSet SPECIAL_PATH_STOP = PATH_STOP.with("\\");
constexpr ByteSet OVERRIDE_PATH_STOP = ByteSet{}.with("/");
constexpr ByteSet OVERRIDE_SPECIAL_PATH_STOP = OVERRIDE_PATH_STOP.with("\\");
// Bytes the fast path's authority scan stops at: the end of the authority,
// a port's ':', brackets.
constexpr ByteSet AUTHORITY_SCAN_STOP = AUTHORITY_STOP.with(":[]");
constexpr ByteSet SPECIAL_AUTHORITY_SCAN_STOP = SPECIAL_AUTHORITY_STOP.with(":[]");
// Bytes that end a run in the fast path's path segments: a stop or a byte to
// percent-encode.
constexpr ByteSet PATH_STOP_OR_ESCAPE = PATH_STOP.with(detail::PATH_SET);
constexpr ByteSet SPECIAL_PATH_STOP_OR_ESCAPE = SPECIAL_PATH_STOP.with(detail::PATH_SET);

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && ASCII_ALPHA.contains(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && ASCII_ALPHA.contains(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// A string_view comparison: lengths first, and no call to compare bytes for
// the usual "https".
bool is_file_scheme(std::string_view scheme) {
  return scheme == "file";
}

bool equals_ignore_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) {
  return s == "." || equals_ignore_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") || equals_ignore_case(s, "%2e%2e");
}

// Tab and newline are removed; non-ASCII bytes need a UTF-8 check.
constexpr ByteSet NEEDS_CLEANING = ByteSet{}.with("\t\n\r").with_range(0x80, 0xFF);

// The length of the leading 8-byte words of `s` that hold no byte of
// NEEDS_CLEANING: none below 0x0E (tab, newline and carriage return are) and
// none at or above 0x80. A word it stops at may still be clean.
std::size_t skip_clean_words(std::string_view s) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    // A byte below 0x0E borrows and sets its high bit in the difference.
    if (((word - ONES * 0x0E) | word) & HIGH_BITS) break;
  }
  return i;
}

// Removes ASCII tab and newline, and with `trim` leading and trailing C0
// control or space; replaces ill-formed UTF-8 with U+FFFD. Returns a view of
// `input` itself when nothing changes (the usual case).
std::string_view clean_input(std::string_view input, bool trim, std::string& storage) {
  if (trim) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  }
  std::size_t i = skip_clean_words(input);
  while (i < input.size() && !NEEDS_CLEANING.contains(input[i])) ++i;
  if (i == input.size()) return input;
  const std::string_view tail = input.substr(i);  // all before it is ASCII without tab or newline
  const bool has_tab_or_newline = tail.find('\t') != std::string_view::npos ||
                                  tail.find('\n') != std::string_view::npos ||
                                  tail.find('\r') != std::string_view::npos;
  std::string_view rest = input;
  if (has_tab_or_newline) {
    storage.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') storage.push_back(c);
    }
    rest = storage;
  }
  if (has_tab_or_newline ? !support::is_valid_utf8(rest) : !support::is_valid_utf8(tail)) {
    storage = support::utf8_replace_invalid(rest);
    rest = storage;
  }
  return rest;
}

// A URL's list path is kept as its serialization, "/" before each segment
// (see url.h). Segments never hold a "/".
void append_segment(std::string& path, std::string_view segment) {
  path.push_back('/');
  path.append(segment);
}

bool has_one_segment(std::string_view path) {
  return !path.empty() && path.find('/', 1) == std::string_view::npos;
}

std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  const std::size_t end = path.find('/', 1);
  return end == std::string_view::npos ? path.substr(1) : path.substr(1, end - 1);
}

enum class Step { Next, Done, Fail };

}  // namespace

class UrlParser::Machine {
 public:
  Machine(std::string_view input, const Url* base, Url& url, std::optional<ParserState> state_override)
      : input_(input), base_(base), url_(url), override_(state_override) {}

  bool run(ParserState start) {
    state_ = start;
    special_ = is_special_scheme(url_.scheme_);
    const auto n = static_cast<std::ptrdiff_t>(input_.size());
    for (p_ = 0;; ++p_) {
      int c = p_ < n ? static_cast<unsigned char>(input_[static_cast<std::size_t>(p_)]) : END;
      Step step = process(c);
      if (step == Step::Fail) return false;
      if (step == Step::Done) return true;
      if (p_ >= n) return true;
    }
  }

 private:
  // The input after the current code point.
  std::string_view remaining() const {
    auto next = static_cast<std::size_t>(p_ + 1);
    return next < input_.size() ? input_.substr(next) : std::string_view{};
  }
  std::string_view from_pointer() const {
    auto at = static_cast<std::size_t>(p_);
    return at < input_.size() ? input_.substr(at) : std::string_view{};
  }

  // The run of input from the current code point up to (not including) the
  // first byte for which `stop` holds, or the end. Leaves the pointer on the
  // run's last byte, so that the next code point processed is the stop byte:
  // the same steps as taking the run's bytes one at a time in a state that
  // only appends them.
  std::string_view take_run(const ByteSet& stop) {
    const auto start = static_cast<std::size_t>(p_);
    std::size_t i = start;
    while (i < input_.size() && !stop.contains(input_[i])) ++i;
    p_ = static_cast<std::ptrdiff_t>(i) - 1;
    return input_.substr(start, i - start);
  }

  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = is_special_scheme(url_.scheme_);
  }

  bool includes_credentials() const { return !url_.username_.empty() || !url_.password_.empty(); }

  // URL Standard, "shorten a URL's path".
  void shorten_path() {
    auto& path = url_.path_;
    if (is_file_scheme(url_.scheme_) && has_one_segment(path) &&
        is_normalized_windows_drive_letter(first_segment(path))) {
      return;
    }
    if (!path.empty()) path.resize(path.rfind('/'));
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  void start_query() {
    url_.query_.emplace();
    state_ = ParserState::Query;
  }
  void start_fragment() {
    url_.fragment_.emplace();
    state_ = ParserState::Fragment;
  }

  Step process(int c);
  Step scheme_start(int c);
  Step scheme(int c);
  Step no_scheme(int c);
  Step relative(int c);
  Step authority(int c);
  Step host(int c);
  Step port(int c);
  Step file(int c);
  Step file_slash(int c);
  Step file_host(int c);
  Step path_start(int c);
  Step path(int c);
  Step opaque_path(int c);

  std::string_view input_;
  const Url* base_;
  Url& url_;
  std::optional<ParserState> override_;
  ParserState state_ = ParserState::SchemeStart;
  std::ptrdiff_t p_ = 0;
  std::string buffer_;
  bool special_ = false;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

Step UrlParser::Machine::process(int c) {
  switch (state_) {
    case ParserState::SchemeStart:
      return scheme_start(c);
    case ParserState::Scheme:
      return scheme(c);
    case ParserState::NoScheme:
      return no_scheme(c);
    case ParserState::SpecialRelativeOrAuthority:
      if (c == '/' && remaining().starts_with('/')) {
        state_ = ParserState::SpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = ParserState::Relative;
        --p_;
      }
      return Step::Next;
    case ParserState::PathOrAuthority:
      if (c == '/') {
        state_ = ParserState::Authority;
      } else {
        state_ = ParserState::Path;
        --p_;
      }
      return Step::Next;
    case ParserState::Relative:
      return relative(c);
    case ParserState::RelativeSlash:
      if (special_ && (c == '/' || c == '\\')) {
        state_ = ParserState::SpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = ParserState::Authority;
      } else {
        copy_authority_from_base();
        state_ = ParserState::Path;
        --p_;
      }
      return Step::Next;
    case ParserState::SpecialAuthoritySlashes:
      state_ = ParserState::SpecialAuthorityIgnoreSlashes;
      if (c == '/' && remaining().starts_with('/')) {
        ++p_;
      } else {
        --p_;
      }
      return Step::Next;
    case ParserState::SpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = ParserState::Authority;
        --p_;
      }
      return Step::Next;
    case ParserState::Authority:
      return authority(c);
    case ParserState::Host:
    case ParserState::Hostname:
      return host(c);
    case ParserState::Port:
      return port(c);
    case ParserState::File:
      return file(c);
    case ParserState::FileSlash:
      return file_slash(c);
    case ParserState::FileHost:
      return file_host(c);
    case ParserState::PathStart:
      return path_start(c);
    case ParserState::Path:
      return path(c);
    case ParserState::OpaquePath:
      return opaque_path(c);
    case ParserState::Query:
      if ((!override_ && c == '#') || c == END) {
        if (c == '#') start_fragment();
      } else {
        append_encoded(*url_.query_, take_run(override_ ? NO_STOP : HASH_STOP),
                       special_ ? detail::SPECIAL_QUERY_SET : detail::QUERY_SET);
      }
      return Step::Next;
    case ParserState::Fragment:
      if (c != END) append_encoded(*url_.fragment_, take_run(NO_STOP), detail::FRAGMENT_SET);
      return Step::Next;
  }
  return Step::Fail;
}

Step UrlParser::Machine::scheme_start(int c) {
  if (c != END && ASCII_ALPHA.contains(static_cast<unsigned char>(c))) {
    // The scheme state appends scheme code points one by one; take them all.
    std::size_t i = static_cast<std::size_t>(p_);
    while (i < input_.size() && detail::SCHEME_CHAR.contains(input_[i])) buffer_.push_back(ascii_lower(input_[i++]));
    p_ = static_cast<std::ptrdiff_t>(i) - 1;
    state_ = ParserState::Scheme;
    return Step::Next;
  }
  if (!override_) {
    state_ = ParserState::NoScheme;
    --p_;
    return Step::Next;
  }
  return Step::Fail;
}

Step UrlParser::Machine::scheme(int c) {
  if (c != END && detail::SCHEME_CHAR.contains(static_cast<unsigned char>(c))) {
    buffer_.push_back(ascii_lower(static_cast<char>(c)));
    return Step::Next;
  }
  if (c == ':') {
    if (override_) {
      bool buffer_special = is_special_scheme(buffer_);
      if (special_ != buffer_special) return Step::Done;
      if ((includes_credentials() || url_.port_) && is_file_scheme(buffer_)) return Step::Done;
      if (is_file_scheme(url_.scheme_) && url_.host_ && url_.host_->empty()) return Step::Done;
    }
    set_scheme(std::move(buffer_));
    buffer_.clear();
    if (override_) {
      if (url_.port_ && url_.port_ == default_port(url_.scheme_)) url_.port_.reset();
      return Step::Done;
    }
    if (is_file_scheme(url_.scheme_)) {
      state_ = ParserState::File;
    } else if (special_ && base_ && base_->scheme_ == url_.scheme_) {
      state_ = ParserState::SpecialRelativeOrAuthority;
    } else if (special_) {
      state_ = ParserState::SpecialAuthoritySlashes;
    } else if (remaining().starts_with('/')) {
      state_ = ParserState::PathOrAuthority;
      ++p_;
    } else {
      url_.opaque_path_.emplace();
      state_ = ParserState::OpaquePath;
    }
    return Step::Next;
  }
  if (!override_) {
    buffer_.clear();
    state_ = ParserState::NoScheme;
    p_ = -1;  // start over from the first code point
    return Step::Next;
  }
  return Step::Fail;
}

Step UrlParser::Machine::no_scheme(int c) {
  if (!base_ || (base_->opaque_path_ && c != '#')) return Step::Fail;
  if (base_->opaque_path_) {
    set_scheme(base_->scheme_);
    url_.opaque_path_ = base_->opaque_path_;
    url_.query_ = base_->query_;
    start_fragment();
  } else if (!is_file_scheme(base_->scheme_)) {
    state_ = ParserState::Relative;
    --p_;
  } else {
    state_ = ParserState::File;
    --p_;
  }
  return Step::Next;
}

Step UrlParser::Machine::relative(int c) {
  set_scheme(base_->scheme_);
  if (c == '/' || (special_ && c == '\\')) {
    state_ = ParserState::RelativeSlash;
    return Step::Next;
  }
  copy_authority_from_base();
  url_.path_ = base_->path_;
  url_.query_ = base_->query_;
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != END) {
    url_.query_.reset();
    shorten_path();
    state_ = ParserState::Path;
    --p_;
  }
  return Step::Next;
}

Step UrlParser::Machine::authority(int c) {
  if (c == '@') {
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char b : buffer_) {
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_encoded(password_token_seen_ ? url_.password_ : url_.username_, b, detail::USERINFO_SET);
    }
    buffer_.clear();
    return Step::Next;
  }
  if (c == END || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
    if (at_sign_seen_ && buffer_.empty()) return Step::Fail;
    p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = ParserState::Host;
    return Step::Next;
  }
  buffer_.append(take_run(special_ ? SPECIAL_AUTHORITY_STOP : AUTHORITY_STOP));
  return Step::Next;
}

Step UrlParser::Machine::host(int c) {
  if (override_ && is_file_scheme(url_.scheme_)) {
    --p_;
    state_ = ParserState::FileHost;
    return Step::Next;
  }
  const HostKind kind = special_ ? HostKind::Domain : HostKind::Opaque;
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return Step::Fail;
    if (override_ == ParserState::Hostname) return Step::Fail;
    auto parsed = parse_host(buffer_, kind);
    if (!parsed) return Step::Fail;
    url_.host_ = std::move(parsed);
    buffer_.clear();
    state_ = ParserState::Port;
    return Step::Next;
  }
  if (c == END || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
    --p_;
    if (special_ && buffer_.empty()) return Step::Fail;
    if (override_ && buffer_.empty() && (includes_credentials() || url_.port_)) return Step::Fail;
    auto parsed = parse_host(buffer_, kind);
    if (!parsed) return Step::Fail;
    url_.host_ = std::move(parsed);
    buffer_.clear();
    state_ = ParserState::PathStart;
    return override_ ? Step::Done : Step::Next;
  }
  if (c == '[') inside_brackets_ = true;
  if (c == ']') inside_brackets_ = false;
  buffer_.push_back(static_cast<char>(c));
  if (c == '[' || c == ']') return Step::Next;
  ++p_;
  buffer_.append(take_run(special_ ? SPECIAL_HOST_STOP : HOST_STOP));
  return Step::Next;
}

Step UrlParser::Machine::port(int c) {
  if (c != END && ASCII_DIGIT.contains(static_cast<unsigned char>(c))) {
    buffer_.push_back(static_cast<char>(c));
    return Step::Next;
  }
  if (c == END || c == '/' || c == '?' || c == '#' || (special_ && c == '\\') || override_) {
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (char d : buffer_) {
        value = value * 10 + static_cast<std::uint32_t>(d - '0');
        if (value > 65535) return Step::Fail;
      }
      auto number = static_cast<std::uint16_t>(value);
      if (default_port(url_.scheme_) == number) {
        url_.port_.reset();
      } else {
        url_.port_ = number;
      }
      buffer_.clear();
      if (override_) return Step::Done;
    }
    if (override_) return Step::Fail;
    state_ = ParserState::PathStart;
    --p_;
    return Step::Next;
  }
  return Step::Fail;
}

Step UrlParser::Machine::file(int c) {
  set_scheme("file");
  url_.host_.emplace();
  if (c == '/' || c == '\\') {
    state_ = ParserState::FileSlash;
    return Step::Next;
  }
  if (base_ && is_file_scheme(base_->scheme_)) {
    url_.host_ = base_->host_;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != END) {
      url_.query_.reset();
      if (!starts_with_windows_drive_letter(from_pointer())) {
        shorten_path();
      } else {
        url_.path_.clear();
      }
      state_ = ParserState::Path;
      --p_;
    }
    return Step::Next;
  }
  state_ = ParserState::Path;
  --p_;
  return Step::Next;
}

Step UrlParser::Machine::file_slash(int c) {
  if (c == '/' || c == '\\') {
    state_ = ParserState::FileHost;
    return Step::Next;
  }
  if (base_ && is_file_scheme(base_->scheme_)) {
    url_.host_ = base_->host_;
    const std::string_view base_first = first_segment(base_->path_);
    if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
        is_normalized_windows_drive_letter(base_first)) {
      append_segment(url_.path_, base_first);
    }
  }
  state_ = ParserState::Path;
  --p_;
  return Step::Next;
}

Step UrlParser::Machine::file_host(int c) {
  if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
    --p_;
    if (!override_ && is_windows_drive_letter(buffer_)) {
      // The buffer is kept: it becomes the first path segment.
      state_ = ParserState::Path;
    } else if (buffer_.empty()) {
      url_.host_.emplace();
      if (override_) return Step::Done;
      state_ = ParserState::PathStart;
    } else {
      auto parsed = parse_host(buffer_, HostKind::Domain);
      if (!parsed) return Step::Fail;
      if (*parsed == "localhost") parsed->clear();
      url_.host_ = std::move(parsed);
      if (override_) return Step::Done;
      buffer_.clear();
      state_ = ParserState::PathStart;
    }
    return Step::Next;
  }
  buffer_.push_back(static_cast<char>(c));
  return Step::Next;
}

Step UrlParser::Machine::path_start(int c) {
  if (special_) {
    state_ = ParserState::Path;
    if (c != '/' && c != '\\') --p_;
  } else if (!override_ && c == '?') {
    start_query();
  } else if (!override_ && c == '#') {
    start_fragment();
  } else if (c != END) {
    state_ = ParserState::Path;
    if (c != '/') --p_;
  } else if (override_ && !url_.host_) {
    append_segment(url_.path_, "");
  }
  return Step::Next;
}

Step UrlParser::Machine::path(int c) {
  const bool slash = c == '/' || (special_ && c == '\\');
  if (c == END || slash || (!override_ && (c == '?' || c == '#'))) {
    if (is_double_dot(buffer_)) {
      shorten_path();
      if (!slash) append_segment(url_.path_, "");
    } else if (is_single_dot(buffer_)) {
      if (!slash) append_segment(url_.path_, "");
    } else {
      if (is_file_scheme(url_.scheme_) && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      append_segment(url_.path_, buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    }
    return Step::Next;
  }
  const ByteSet& stop = override_ ? (special_ ? OVERRIDE_SPECIAL_PATH_STOP : OVERRIDE_PATH_STOP)
                                  : (special_ ? SPECIAL_PATH_STOP : PATH_STOP);
  append_encoded(buffer_, take_run(stop), detail::PATH_SET);
  return Step::Next;
}

Step UrlParser::Machine::opaque_path(int c) {
  if (c == '?' || c == '#' || c == END) {
    // An opaque path never ends in a space, so that the serialization
    // round-trips once the query or fragment goes.
    auto& path = *url_.opaque_path_;
    while (!path.empty() && path.back() == ' ') path.pop_back();
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    }
    return Step::Next;
  }
  append_encoded(*url_.opaque_path_, take_run(QUERY_OR_HASH_STOP), detail::C0_CONTROL_SET);
  return Step::Next;
}

// The common shapes of URL in one pass: "scheme://host[:port][/path]
// [?query][#fragment]" (the host a domain, an IPv4 or IPv6 address, or
// opaque; no credentials), "file://[host]/path" without a Windows drive
// letter or dot segments, "scheme:opaque-path" for other schemes, and
// references relative to a base with a special scheme other than "file". For
// such input it takes the state machine's steps without its per-code-point
// dispatch; for any other input it returns false (possibly after writing to
// the record), leaving the input to the state machine. An input with a
// scheme followed by "//", or with a scheme that is not special, does not
// use the base.
class UrlParser::FastPath {
 public:
  static bool parse(std::string_view s, const Url* base, Url& url);

 private:
  static bool parse_relative(std::string_view s, const Url& base, Url& url);
  static bool parse_authority(std::string_view s, std::size_t& p, bool special, Url& url);
  static bool parse_file_host(std::string_view s, std::size_t& p, Url& url);
  static bool parse_path(std::string_view s, std::size_t& p, bool special, Url& url);
  static void parse_opaque_path(std::string_view s, std::size_t& p, Url& url);
  static void parse_query_and_fragment(std::string_view s, std::size_t p, bool special, Url& url);
};

bool UrlParser::FastPath::parse(std::string_view s, const Url* base, Url& url) {
  const std::size_t n = s.size();
  std::size_t p = 0;
  if (n > 0 && ASCII_ALPHA.contains(s[0])) {
    while (p < n && detail::SCHEME_CHAR.contains(s[p])) ++p;
  }
  if (p == 0 || p == n || s[p] != ':') return base != nullptr && parse_relative(s, *base, url);
  url.scheme_.resize(p);
  for (std::size_t k = 0; k < p; ++k) url.scheme_[k] = ascii_lower(s[k]);
  const bool special = is_special_scheme(url.scheme_);
  ++p;
  if (s.substr(p, 2) != "//") {
    // A special scheme without "//" depends on the base; "scheme:/" is a
    // path without authority.
    if (special || (p < n && s[p] == '/')) return false;
    parse_opaque_path(s, p, url);
  } else {
    p += 2;
    if (is_file_scheme(url.scheme_)) {
      if (!parse_file_host(s, p, url)) return false;
    } else if (!parse_authority(s, p, special, url)) {
      return false;
    }
    if (!parse_path(s, p, special, url)) return false;
  }
  parse_query_and_fragment(s, p, special, url);
  return true;
}

// An input without a scheme against a base with a special scheme other than
// "file" (the relative, relative slash and scheme-relative states).
bool UrlParser::FastPath::parse_relative(std::string_view s, const Url& base, Url& url) {
  if (base.opaque_path_ || is_file_scheme(base.scheme_) || !is_special_scheme(base.scheme_)) return false;
  url.scheme_ = base.scheme_;
  const std::size_t n = s.size();
  auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  std::size_t p = 0;
  if (n >= 2 && is_slash(s[0]) && is_slash(s[1])) {
    // "//host/path": every further slash is skipped before the authority.
    p = 2;
    while (p < n && is_slash(s[p])) ++p;
    if (!parse_authority(s, p, /*special=*/true, url)) return false;
  } else {
    url.username_ = base.username_;
    url.password_ = base.password_;
    url.host_ = base.host_;
    url.port_ = base.port_;
    if (n > 0 && is_slash(s[0])) {
      // "/path": a path of its own.
    } else if (n == 0 || s[0] == '?' || s[0] == '#') {
      url.path_ = base.path_;
      if (n == 0 || s[0] == '#') url.query_ = base.query_;
      parse_query_and_fragment(s, p, /*special=*/true, url);
      return true;
    } else {
      // "path": the base's path without its last segment, then this one.
      url.path_.reserve(base.path_.size() + n + 1);
      url.path_ = base.path_;
      if (!url.path_.empty()) url.path_.resize(url.path_.rfind('/'));
    }
  }
  if (!parse_path(s, p, /*special=*/true, url)) return false;
  parse_query_and_fragment(s, p, /*special=*/true, url);
  return true;
}

// The authority and host states, and the port state: from after "//" to the
// end of the authority.
bool UrlParser::FastPath::parse_authority(std::string_view s, std::size_t& p, bool special, Url& url) {
  const std::size_t n = s.size();
  // A special URL skips any further slashes and backslashes.
  if (special && p < n && (s[p] == '/' || s[p] == '\\')) return false;
  // One scan to the end of the authority, noting the first ':' and any
  // bracket on the way.
  const ByteSet& scan_stop = special ? SPECIAL_AUTHORITY_SCAN_STOP : AUTHORITY_SCAN_STOP;
  std::size_t end = p;
  std::size_t colon = std::string_view::npos;
  bool brackets = false;
  for (; end < n; ++end) {
    const char c = s[end];
    if (!scan_stop.contains(c)) continue;
    if (c == ':') {
      colon = std::min(colon, end - p);
    } else if (c == '[' || c == ']') {
      brackets = true;
    } else {
      break;
    }
  }
  if (end < n && s[end] == '@') return false;  // credentials
  const std::string_view authority = s.substr(p, end - p);
  // The host ends at the first ':' outside brackets; a bracketed host is an
  // IPv6 address and must be all of the host.
  std::size_t host_end = std::min(colon, authority.size());
  if (brackets) {
    if (authority[0] != '[') return false;
    host_end = authority.find(']');
    if (host_end == std::string_view::npos) return false;
    ++host_end;
    if (host_end < authority.size() && authority[host_end] != ':') return false;
  }
  if (host_end == 0) return false;
  auto host = parse_host(authority.substr(0, host_end), special ? HostKind::Domain : HostKind::Opaque);
  if (!host) return false;
  url.host_ = std::move(host);
  if (host_end + 1 < authority.size()) {
    std::uint32_t value = 0;
    for (char d : authority.substr(host_end + 1)) {
      if (!ASCII_DIGIT.contains(d)) return false;
      value = value * 10 + static_cast<std::uint32_t>(d - '0');
      if (value > 65535) return false;
    }
    if (default_port(url.scheme_) != value) url.port_ = static_cast<std::uint16_t>(value);
  }
  p = end;
  return true;
}

// The file host state: from after "file://" to the path.
bool UrlParser::FastPath::parse_file_host(std::string_view s, std::size_t& p, Url& url) {
  const std::size_t n = s.size();
  std::size_t end = p;
  while (end < n && !SPECIAL_PATH_STOP.contains(s[end])) ++end;
  const std::string_view host_text = s.substr(p, end - p);
  if (is_windows_drive_letter(host_text)) return false;  // it starts the path
  if (host_text.empty()) {
    url.host_.emplace();
  } else {
    auto host = parse_host(host_text, HostKind::Domain);
    if (!host) return false;
    if (*host == "localhost") host->clear();
    url.host_ = std::move(host);
  }
  p = end;
  return true;
}

// From the end of the authority to the query or fragment (or the end): the
// path start and path states. Leaves `p` on the '?' or '#' that ends the path.
bool UrlParser::FastPath::parse_path(std::string_view s, std::size_t& p, bool special, Url& url) {
  const std::size_t n = s.size();
  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  // A special URL always has a path, if only an empty segment; another one
  // has one only when a slash follows the authority.
  const bool slash = p < n && is_slash(s[p]);
  if (!special && !slash) return true;
  if (slash) ++p;
  const ByteSet& stop = special ? SPECIAL_PATH_STOP : PATH_STOP;
  const ByteSet& stop_or_escape = special ? SPECIAL_PATH_STOP_OR_ESCAPE : PATH_STOP_OR_ESCAPE;
  const bool file = is_file_scheme(url.scheme_);
  url.path_.reserve(url.path_.size() + n - p + 1);  // the rest of the input: one allocation
  while (true) {
    const std::size_t start = url.path_.size() + 1;
    url.path_.push_back('/');
    // The segment in one pass: runs of plain bytes are copied at once.
    while (true) {
      std::size_t run = p;
      while (run < n && !stop_or_escape.contains(s[run])) ++run;
      url.path_.append(s.substr(p, run - p));
      p = run;
      if (p == n || stop.contains(s[p])) break;
      append_encoded(url.path_, s[p++], detail::PATH_SET);
    }
    const std::string_view segment = std::string_view(url.path_).substr(start);
    const bool last = p == n || !is_slash(s[p]);
    const bool single_dot = is_single_dot(segment);
    const bool double_dot = !single_dot && is_double_dot(segment);
    if (single_dot || double_dot) {
      if (file) return false;  // shortening keeps a drive letter there
      // A dot segment goes; ".." takes the one before with it; either,
      // last, leaves an empty segment so that the path ends in "/".
      url.path_.resize(start - 1);
      if (double_dot && !url.path_.empty()) url.path_.resize(url.path_.rfind('/'));
      if (last) url.path_.push_back('/');
    } else if (file && start == 1 && is_windows_drive_letter(segment)) {
      return false;
    }
    if (last) return true;
    ++p;
  }
}

// The opaque path state, up to the query or fragment.
void UrlParser::FastPath::parse_opaque_path(std::string_view s, std::size_t& p, Url& url) {
  const std::size_t n = s.size();
  std::size_t end = p;
  while (end < n && !QUERY_OR_HASH_STOP.contains(s[end])) ++end;
  auto& path = url.opaque_path_.emplace();
  append_encoded(path, s.substr(p, end - p), detail::C0_CONTROL_SET);
  // An opaque path never ends in a space (see Machine::opaque_path).
  while (!path.empty() && path.back() == ' ') path.pop_back();
  p = end;
}

// The query and fragment states, from `p` on '?', '#' or the end.
void UrlParser::FastPath::parse_query_and_fragment(std::string_view s, std::size_t p, bool special, Url& url) {
  const std::size_t n = s.size();
  if (p < n && s[p] == '?') {
    // Both query sets hold '#', where the query ends.
    const ByteSet& set = special ? detail::SPECIAL_QUERY_SET : detail::QUERY_SET;
    auto& query = url.query_.emplace();
    query.reserve(n - p);  // the rest of the input: one allocation
    ++p;
    while (true) {
      std::size_t run = p;
      while (run < n && !set.contains(s[run])) ++run;
      query.append(s.substr(p, run - p));
      p = run;
      if (p == n || s[p] == '#') break;
      append_encoded(query, s[p++], set);
    }
  }
  if (p < n && s[p] == '#') {
    url.fragment_.emplace();
    append_encoded(*url.fragment_, s.substr(p + 1), detail::FRAGMENT_SET);
  }
}

bool UrlParser::run(std::string_view input, const Url* base, Url& url, std::optional<ParserState> state_override,
                    ParseRoute route) {
  std::string storage;
  std::string_view cleaned = clean_input(input, !state_override, storage);
  if (!state_override && route != ParseRoute::StateMachineOnly) {
    if (FastPath::parse(cleaned, base, url)) return true;
    if (route == ParseRoute::FastPathOnly) return false;
    url = Url();  // the fast path may have written part of the record
  }
  Machine machine(cleaned, base, url, state_override);
  return machine.run(state_override.value_or(ParserState::SchemeStart));
}

}  // namespace velmo::web
