// The constructor string parser (URL Pattern Standard, "Constructor string
// parsing"): splits a shorthand such as "https://*.example.com/:id" into
// component pattern strings.
#include "velmo/web/url_pattern_internal.h"

namespace velmo::web::url_pattern_detail {

namespace {

// Init is the state before any ':' has marked a protocol. Authority scans ahead for '@' to learn
// whether userinfo exists, and Done ends the loop. Every other state names the component being
// read.
enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

// Init, Authority and Done have no field, so change_state stores nothing when leaving them.
std::optional<std::string>* result_field(UrlPatternInit& result, State state) {
  switch (state) {
    case State::Protocol:
      return &result.protocol;
    case State::Username:
      return &result.username;
    case State::Password:
      return &result.password;
    case State::Hostname:
      return &result.hostname;
    case State::Port:
      return &result.port;
    case State::Pathname:
      return &result.pathname;
    case State::Search:
      return &result.search;
    case State::Hash:
      return &result.hash;
    case State::Init:
    case State::Authority:
    case State::Done:
      break;
  }
  return nullptr;
}

// Walks the token list with rewinds. component_start_ marks the first token of the component being
// read, and change_state stores the input text from there to the current token. rewind moves back
// to component_start_, so Init and Authority can have the same tokens read again under another
// state once they know what they held.
class ConstructorStringParser {
 public:
  ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
      : input_(input), token_list_(std::move(tokens)) {}

  Result<UrlPatternInit> run() {
    // token_increment_ is reset to 1 each round. change_state and rewind set it to 0, so the token
    // at the new index is examined next instead of being skipped.
    while (token_index_ < token_list_.size()) {
      token_increment_ = 1;
      if (token_list_[token_index_].type == TokenType::End) {
        if (state_ == State::Init) {
          // No protocol terminator: a relative constructor string.
          rewind();
          // "/a?b" starts a pathname at its first token with skip 0, while "?b" starts a search
          // and "#b" a hash with skip 1, dropping the prefix character.
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::Authority) {
          // No '@': there is no username or password.
          rewind_and_set_state(State::Hostname);
          token_index_ += token_increment_;
          continue;
        }
        // change_state stores the last component, taking the text up to the end token.
        change_state(State::Done, 0);
        break;
      }
      if (is_group_open()) {
        // Component boundaries never lie inside "{ ... }".
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      // Inside a group every token but Close is skipped; a Close lowers the depth and then reaches
      // step like any other token.
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      if (auto r = step(); !r) return r.error();
      token_index_ += token_increment_;
    }
    if (result_.hostname && !result_.port) {
      // A host without a port means the default port.
      result_.port = std::string();
    }
    return std::move(result_);
  }

 private:
  Result<void> step() {
    switch (state_) {
      case State::Init:
        // A ':' reached here means the text so far is a protocol, so the input is read again from
        // its start in Protocol state.
        if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
        break;
      case State::Protocol:
        if (is_protocol_suffix()) {
          if (auto r = compute_protocol_matches_special_scheme_flag(); !r) return r;
          State next_state = State::Pathname;
          std::size_t skip = 1;
          if (next_is_authority_slashes()) {
            next_state = State::Authority;
            skip = 3;
          } else if (protocol_matches_special_scheme_) {
            next_state = State::Authority;
          }
          change_state(next_state, skip);
        }
        break;
      case State::Authority:
        // '@' means the text since the authority began is userinfo, so it is read again as
        // username. A '/', '?' or '#' first means there is none, and the text is read again as
        // hostname.
        if (is_identity_terminator()) {
          rewind_and_set_state(State::Username);
        } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
          rewind_and_set_state(State::Hostname);
        }
        break;
      case State::Username:
        if (is_password_prefix()) {
          change_state(State::Password, 1);
        } else if (is_identity_terminator()) {
          change_state(State::Hostname, 1);
        }
        break;
      case State::Password:
        if (is_identity_terminator()) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        if (is_ipv6_open()) {
          ++hostname_ipv6_bracket_depth_;
        } else if (is_ipv6_close()) {
          --hostname_ipv6_bracket_depth_;
        } else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0) {
          change_state(State::Port, 1);
        } else if (is_pathname_start()) {
          // Skip 0 leaves the '/' at the start of the pathname, whereas '?', '#' and ':' are
          // dropped with skip 1.
          change_state(State::Pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Port:
        if (is_pathname_start()) {
          change_state(State::Pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Pathname:
        if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Search:
        if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done:
        break;
    }
    return ok();
  }

  void change_state(State new_state, std::size_t skip) {
    if (auto* field = result_field(result_, state_)) *field = make_component_string();
    if (state_ != State::Init && new_state != State::Done) {
      const bool before_hostname = state_ == State::Protocol || state_ == State::Authority ||
                                   state_ == State::Username || state_ == State::Password;
      const bool before_pathname = before_hostname || state_ == State::Hostname || state_ == State::Port;
      if (before_hostname &&
          (new_state == State::Port || new_state == State::Pathname || new_state == State::Search ||
           new_state == State::Hash) &&
          !result_.hostname) {
        result_.hostname = std::string();
      }
      if (before_pathname && (new_state == State::Search || new_state == State::Hash) && !result_.pathname) {
        result_.pathname = std::string(protocol_matches_special_scheme_ ? "/" : "");
      }
      if ((before_pathname || state_ == State::Pathname) && new_state == State::Hash && !result_.search) {
        result_.search = std::string();
      }
    }
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }

  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  // Lookahead past the end, as next_is_authority_slashes may do, reads the last token rather than
  // running off the vector.
  const Token& get_safe_token(std::size_t index) const {
    if (index < token_list_.size()) return token_list_[index];
    return token_list_.back();  // the end token
  }

  // Only a plain, escaped or invalid character counts, so a token of any other type never acts as
  // a delimiter, whatever its value.
  bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
    const Token& token = get_safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }

  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, "/") && is_non_special_pattern_char(token_index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, "@"); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, "/"); }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, "["); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, "]"); }
  bool is_group_open() const { return token_list_[token_index_].type == TokenType::Open; }
  bool is_group_close() const { return token_list_[token_index_].type == TokenType::Close; }

  // In "/a?b" the '?' follows a plain character and begins the search, while in ":id?" it follows
  // a Name token and is no search prefix.
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    if (token_list_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    // A '?' after a group is its modifier, not the start of the search.
    const TokenType previous = get_safe_token(token_index_ - 1).type;
    return previous != TokenType::Name && previous != TokenType::Regexp && previous != TokenType::Close &&
           previous != TokenType::Asterisk;
  }

  // Tokens carry their offset into input_, so the text runs from the component's first token to
  // the current one. Past the end the last token bounds it, and an end before the start gives an
  // empty string.
  std::string make_component_string() const {
    const Token& token = token_list_[token_index_ < token_list_.size() ? token_index_ : token_list_.size() - 1];
    const std::size_t start = get_safe_token(component_start_).index;
    const std::size_t end = token.index;
    if (end < start) return std::string();
    return std::string(input_.substr(start, end - start));
  }

  Result<void> compute_protocol_matches_special_scheme_flag() {
    // Compiles the protocol text read so far as a pattern component, and a compile error ends run
    // with that error. Once set, the flag is never cleared.
    auto protocol_component = compile_component(make_component_string(), canonicalize_protocol, default_options());
    if (!protocol_component) return protocol_component.error();
    if (protocol_component_matches_special_scheme(protocol_component.value())) {
      protocol_matches_special_scheme_ = true;
    }
    return ok();
  }

  // A view into the caller's string; parse_constructor_string keeps that string alive by running
  // the parser at once.
  std::string_view input_;
  std::vector<Token> token_list_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  long hostname_ipv6_bracket_depth_ = 0;  // may go below zero, as in the standard
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::Init;
};

}  // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
  // Under the lenient policy, InvalidChar tokens are later treated like plain characters by
  // is_non_special_pattern_char; a tokenizer error is still returned.
  auto tokens = tokenize(input, TokenizePolicy::Lenient);
  if (!tokens) return tokens.error();
  return ConstructorStringParser(input, std::move(tokens.value())).run();
}

}  // namespace velmo::web::url_pattern_detail
