// Translation of ECMAScript regular expressions to PCRE2. The URL Pattern
// Standard builds ECMAScript expressions and compiles them with the "v" flag
// (ECMA-262, 22.2); PCRE2 runs them here. The translator parses the
// ECMAScript syntax, rejects what an ECMAScript engine rejects in that mode,
// and writes an equivalent PCRE2 pattern, spelling out where the two differ:
// ^ $ . \b \d \s \w keep their ECMAScript meaning, class set operations (&&,
// --, nested classes, \q{}) become lookaheads, named groups become numbered
// ones, and an optional iteration that matches the empty string is refused.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "velmo/web/url_pattern_internal.h"

namespace velmo::web::url_pattern_detail {

namespace {

// Nesting of groups and classes the translator follows (PCRE2's own default
// limit is 250).
constexpr int MAX_NESTING = 200;
// PCRE2's largest repeat count.
constexpr unsigned long MAX_REPEAT = 65535;

constexpr char32_t MAX_CODE_POINT = 0x10FFFF;

using Range = std::pair<char32_t, char32_t>;

// ECMAScript WhiteSpace and LineTerminator: the \s class.
const std::vector<Range>& whitespace_ranges() {
  // Sorted and non-overlapping, as complement requires.
  static const std::vector<Range> RANGES = {{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680},
                                            {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
                                            {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
  return RANGES;
}
const std::vector<Range>& digit_ranges() {
  static const std::vector<Range> RANGES = {{'0', '9'}};
  return RANGES;
}
const std::vector<Range>& word_ranges() {
  static const std::vector<Range> RANGES = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
  return RANGES;
}

// Gaps between ranges that must be sorted ascending and non-overlapping. {{'0','9'}} gives {0,
// 0x2F} and {0x3A, 0x10FFFF}. A last range ending at 0x10FFFF leaves no tail, since next then
// exceeds MAX_CODE_POINT.
std::vector<Range> complement(const std::vector<Range>& sorted) {
  std::vector<Range> out;
  char32_t next = 0;
  for (const auto& [lo, hi] : sorted) {
    if (lo > next) out.emplace_back(next, lo - 1);
    next = hi + 1;
  }
  if (next <= MAX_CODE_POINT) out.emplace_back(next, MAX_CODE_POINT);
  return out;
}

std::string hex_escape(char32_t cp) {
  char buf[16];
  // 0x41 becomes "\x{41}". The longest output, "\x{10FFFF}", fits the buffer with its terminator.
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(cp));
  return buf;
}

// Bracket items for [lo, hi], leaving out surrogates (no UTF-8 text holds one).
std::string range_items(char32_t lo, char32_t hi) {
  // [0xD000, 0xE100] gives "\x{D000}-\x{D7FF}\x{E000}-\x{E100}", and a range lying wholly within
  // the surrogates gives no items.
  if (lo <= 0xDFFF && hi >= 0xD800) {
    std::string out;
    if (lo < 0xD800) out += range_items(lo, 0xD7FF);
    if (hi > 0xDFFF) out += range_items(0xE000, hi);
    return out;
  }
  if (lo == hi) return hex_escape(lo);
  return hex_escape(lo) + "-" + hex_escape(hi);
}

std::string ranges_items(const std::vector<Range>& ranges) {
  std::string out;
  for (const auto& [lo, hi] : ranges) out += range_items(lo, hi);
  return out;
}

const std::string& line_terminators() {
  // Written as bracket items. "[^...]" of them is '.' without dotAll, and inside lookarounds they
  // mark line edges for multiline ^ and $.
  static const std::string ITEMS = "\\n\\r\\x{2028}\\x{2029}";
  return ITEMS;
}

const std::string& word_boundary() {
  static const std::string W = "[" + ranges_items(word_ranges()) + "]";
  // Built from lookarounds over an explicit ASCII word class, so \b follows ECMAScript's word
  // characters and not PCRE2's own \w. Built on first use and kept.
  static const std::string B = "(?:(?<=" + W + ")(?!" + W + ")|(?<!" + W + ")(?=" + W + "))";
  return B;
}

const std::string& not_word_boundary() {
  static const std::string W = "[" + ranges_items(word_ranges()) + "]";
  // The same lookarounds, true where both sides are word characters or neither is.
  static const std::string B = "(?:(?<=" + W + ")(?=" + W + ")|(?<!" + W + ")(?!" + W + "))";
  return B;
}

// General_Category values ECMAScript accepts (long names and aliases from
// PropertyValueAliases.txt), each group led by PCRE2's name for it.
constexpr std::string_view GENERAL_CATEGORIES =
    "L&:Cased_Letter,LC;Pe:Close_Punctuation,Pe;Pc:Connector_Punctuation,Pc;Cc:Control,Cc,cntrl;"
    "Sc:Currency_Symbol,Sc;Pd:Dash_Punctuation,Pd;Nd:Decimal_Number,Nd,digit;Me:Enclosing_Mark,Me;"
    "Pf:Final_Punctuation,Pf;Cf:Format,Cf;Pi:Initial_Punctuation,Pi;L:Letter,L;Nl:Letter_Number,Nl;"
    "Zl:Line_Separator,Zl;Ll:Lowercase_Letter,Ll;M:Mark,M,Combining_Mark;Sm:Math_Symbol,Sm;"
    "Lm:Modifier_Letter,Lm;Sk:Modifier_Symbol,Sk;Mn:Nonspacing_Mark,Mn;N:Number,N;Ps:Open_Punctuation,Ps;"
    "C:Other,C;Lo:Other_Letter,Lo;No:Other_Number,No;Po:Other_Punctuation,Po;So:Other_Symbol,So;"
    "Zp:Paragraph_Separator,Zp;Co:Private_Use,Co;P:Punctuation,P,punct;Z:Separator,Z;Zs:Space_Separator,Zs;"
    "Mc:Spacing_Mark,Mc;Cs:Surrogate,Cs;S:Symbol,S;Lt:Titlecase_Letter,Lt;Cn:Unassigned,Cn;"
    "Lu:Uppercase_Letter,Lu;";

// Binary properties ECMAScript accepts (table-binary-unicode-properties).
constexpr std::string_view BINARY_PROPERTIES =
    ",ASCII,ASCII_Hex_Digit,AHex,Alphabetic,Alpha,Any,Assigned,Bidi_Control,Bidi_C,Bidi_Mirrored,Bidi_M,"
    "Case_Ignorable,CI,Cased,Changes_When_Casefolded,CWCF,Changes_When_Casemapped,CWCM,Changes_When_Lowercased,"
    "CWL,Changes_When_NFKC_Casefolded,CWKCF,Changes_When_Titlecased,CWT,Changes_When_Uppercased,CWU,Dash,"
    "Default_Ignorable_Code_Point,DI,Deprecated,Dep,Diacritic,Dia,Emoji,Emoji_Component,EComp,Emoji_Modifier,"
    "EMod,Emoji_Modifier_Base,EBase,Emoji_Presentation,EPres,Extended_Pictographic,ExtPict,Extender,Ext,"
    "Grapheme_Base,Gr_Base,Grapheme_Extend,Gr_Ext,Hex_Digit,Hex,IDS_Binary_Operator,IDSB,IDS_Trinary_Operator,"
    "IDST,ID_Continue,IDC,ID_Start,IDS,Ideographic,Ideo,Join_Control,Join_C,Logical_Order_Exception,LOE,"
    "Lowercase,Lower,Math,Noncharacter_Code_Point,NChar,Pattern_Syntax,Pat_Syn,Pattern_White_Space,Pat_WS,"
    "Quotation_Mark,QMark,Radical,Regional_Indicator,RI,Sentence_Terminal,STerm,Soft_Dotted,SD,"
    "Terminal_Punctuation,Term,Unified_Ideograph,UIdeo,Uppercase,Upper,Variation_Selector,VS,White_Space,space,"
    "XID_Continue,XIDC,XID_Start,XIDS,";

// PCRE2's name of a General_Category value, or "".
std::string general_category(std::string_view value) {
  // Each table group reads "PCRE2 name:alias,alias;", and the value is sought with commas around
  // it. So "Letter" gives "L", "punct" gives "P", and a fragment like "Lett" matches nothing. The
  // loop needs every group to end in ';', as the table does.
  std::size_t group_start = 0;
  while (group_start < GENERAL_CATEGORIES.size()) {
    const std::size_t group_end = GENERAL_CATEGORIES.find(';', group_start);
    const std::string_view group = GENERAL_CATEGORIES.substr(group_start, group_end - group_start);
    const std::size_t colon = group.find(':');
    const std::string names = "," + std::string(group.substr(colon + 1)) + ",";
    if (names.find("," + std::string(value) + ",") != std::string::npos) return std::string(group.substr(0, colon));
    group_start = group_end + 1;
  }
  return std::string();
}

bool is_binary_property(std::string_view name) {
  // Commas on both sides keep a name from matching inside a longer one: "ID" finds nothing, though
  // it begins "IDC". The table starts and ends with a comma for this.
  return !name.empty() && BINARY_PROPERTIES.find("," + std::string(name) + ",") != std::string_view::npos;
}

// Script values are written Like_This (e.g. "Greek", "Old_Italic", "Zyyy");
// PCRE2 matches names loosely, so hold them to that form here.
bool is_script_value_form(std::string_view value) {
  // "Greek", "Old_Italic" and "Zyyy" pass. "greek" fails at its lower-case start, "Old__Italic" at
  // its second '_', and "Greek_" because it ends where a word should begin.
  if (value.empty()) return false;
  bool word_start = true;
  for (char c : value) {
    if (c == '_') {
      if (word_start) return false;
      word_start = true;
      continue;
    }
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    if (word_start ? !upper : !(upper || lower)) return false;
    word_start = false;
  }
  return !word_start;
}

// Elements of a class that matches one code point or one of a few strings.
struct ClassFragment {
  // Single code points are bracket items, \q{} alternatives are strings with their length in code
  // points, and others are whole subexpressions such as negated nested classes and set operations.
  // may_contain_strings records whether the class may match anything but one code point; negation
  // refuses such a class.
  std::string bracket;                                       // PCRE2 bracket items
  std::vector<std::pair<std::size_t, std::string>> strings;  // (code points, PCRE2 sequence)
  std::vector<std::string> others;                           // further alternatives
  bool may_contain_strings = false;

  // A simple class is one bracket and can be negated as "[^...]".
  bool is_simple() const { return strings.empty() && others.empty(); }

  void merge(ClassFragment&& other) {
    bracket += other.bracket;
    for (auto& s : other.strings) strings.push_back(std::move(s));
    for (auto& o : other.others) others.push_back(std::move(o));
    may_contain_strings = may_contain_strings || other.may_contain_strings;
  }

  std::string to_pcre2() const {
    std::vector<std::string> parts;
    // Longest strings first, as ECMAScript tries them.
    auto sorted = strings;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Alternatives run in this order: strings of other than one code point, then the bracket, then
    // one-code-point strings, then the subexpressions. Bracket items B with strings "ab" and "c"
    // give "(?:ab|[B]|c)". A class holding nothing gives "(?!)", which never matches.
    for (const auto& s : sorted) {
      if (s.first != 1) parts.push_back(s.second);
    }
    if (!bracket.empty()) parts.push_back("[" + bracket + "]");
    for (const auto& s : sorted) {
      if (s.first == 1) parts.push_back(s.second);
    }
    for (const auto& o : others) parts.push_back(o);
    if (parts.empty()) return "(?!)";
    if (parts.size() == 1) return parts.front();
    std::string out = "(?:";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += "|";
      out += parts[i];
    }
    return out + ")";
  }

  std::string negated_pcre2() const {
    // An empty bracket negates to any one code point. A class with strings or subexpressions is
    // negated by a lookahead that refuses them, followed by one code point.
    if (is_simple()) return bracket.empty() ? "(?s:.)" : "[^" + bracket + "]";
    return "(?:(?!" + to_pcre2() + ")(?s:.))";
  }
};

// Flags in force at the current point of the parse. group saves and restores them, so flags set by
// a modifier group end at its ')'.
struct Modifiers {
  bool ignore_case = false;
  bool multiline = false;
  bool dot_all = false;
};

class Translator {
 public:
  Translator(std::string_view source, IgnoreCase ignore_case) : src_(source) {
    modifiers_.ignore_case = ignore_case == IgnoreCase::Yes;
  }

  // Runs in two passes. collect_groups counts capturing groups and their names first. The
  // recursive descent from disjunction then writes output holding markers, which number_groups
  // turns into PCRE2 syntax. A failure anywhere stops the run with the first recorded error.
  Result<TranslatedRegexp> run() {
    collect_groups();
    if (failed_) return error_;
    std::string out;
    if (!disjunction(out)) return error_;
    if (!at_end()) {
      fail(at(0) == ')' ? "unmatched ')'" : "unexpected character");
      return error_;
    }
    return number_groups(out);
  }

 private:
  // ---- input ----
  bool at_end(std::size_t ahead = 0) const { return pos_ + ahead >= src_.size(); }
  // Past the end, at yields -1, which no character test matches. Bytes are read unsigned, so UTF-8
  // bytes above 0x7F compare as positive values.
  int at(std::size_t ahead) const { return at_end(ahead) ? -1 : static_cast<unsigned char>(src_[pos_ + ahead]); }
  bool eat(char c) {
    if (at(0) != static_cast<unsigned char>(c)) return false;
    ++pos_;
    return true;
  }
  bool eat(std::string_view s) {
    if (src_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }
  char32_t next_code_point() {
    char32_t cp = 0;
    // Decodes one UTF-8 code point through decode_code_point and moves pos_ past it.
    pos_ = decode_code_point(src_, pos_, cp);
    return cp;
  }

  // Keeps only the first message and returns false, so callers can write return fail(...).
  bool fail(const std::string& what) {
    if (!failed_) {
      failed_ = true;
      error_ = Error{"invalid regular expression: " + what};
    }
    return false;
  }

  static bool is_one_of(int c, std::string_view set) {
    // c > 0 excludes the end-of-input value -1 and NUL.
    return c > 0 && set.find(static_cast<char>(c)) != std::string_view::npos;
  }
  static bool is_syntax_character(int c) { return is_one_of(c, "^$\\.*+?()[]{}|"); }
  static bool is_hex_digit(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  static int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  }
  static bool is_digit(int c) { return c >= '0' && c <= '9'; }

  // ---- groups, counted before the parse so that \N and \k<name> may refer
  // forward ----
  void collect_groups() {
    // Finds capturing groups in source order, which is their ECMAScript numbering. Escaped
    // characters and class contents are skipped, so "\(" and "[(]" count for nothing.
    // Non-capturing and lookaround openers are left out, and each "(?<name>" records its name.
    // pos_ is borrowed to read the name with group_name, then put back.
    int class_depth = 0;
    for (std::size_t i = 0; i < src_.size(); ++i) {
      const char c = src_[i];
      if (c == '\\') {
        ++i;
        continue;
      }
      if (c == '[') {
        ++class_depth;
        continue;
      }
      if (c == ']' && class_depth > 0) {
        --class_depth;
        continue;
      }
      if (class_depth > 0 || c != '(') continue;
      if (i + 1 >= src_.size() || src_[i + 1] != '?') {
        group_names_.emplace_back();
        continue;
      }
      // A '<' followed by '=' or '!' opens a lookbehind, not a name.
      if (i + 2 < src_.size() && src_[i + 2] == '<' && i + 3 < src_.size() && src_[i + 3] != '=' &&
          src_[i + 3] != '!') {
        const std::size_t saved = pos_;
        pos_ = i + 3;
        std::string name;
        if (group_name(name) && eat('>')) {
          if (std::find(group_names_.begin(), group_names_.end(), name) != group_names_.end()) {
            fail("duplicate group name");
            return;
          }
          group_names_.push_back(name);
        } else {
          group_names_.emplace_back();  // the parse reports the error
        }
        pos_ = saved;
      }
    }
  }

  // RegExpIdentifierName (ASCII here, plus \u escapes).
  bool group_name(std::string& name) {
    bool first = true;
    for (;;) {
      char32_t cp = 0;
      if (at(0) == '\\') {
        ++pos_;
        if (!eat('u') || !unicode_escape_value(cp)) return fail("invalid escape in group name");
      } else if (at(0) == '>' || at_end()) {
        break;
      } else {
        cp = next_code_point();
      }
      if (!is_valid_name_code_point(cp, first ? NamePosition::First : NamePosition::Rest)) {
        return fail("invalid group name");
      }
      append_utf8(name, cp);
      first = false;
    }
    if (name.empty()) return fail("empty group name");
    return true;
  }

  // ---- Disjunction / Alternative / Term ----
  bool disjunction(std::string& out) {
    // depth_ counts open groups and classes together, bounding recursion at MAX_NESTING. '|' is
    // copied to the output as it stands.
    if (++depth_ > MAX_NESTING) return fail("nested too deeply");
    for (;;) {
      while (!at_end() && at(0) != '|' && at(0) != ')') {
        if (!term(out)) return false;
      }
      if (!eat('|')) break;
      out += "|";
    }
    --depth_;
    return true;
  }

  // Called after assertions, which ECMAScript does not let be quantified: "^*", "\b+" and "(?=a)?"
  // all fail here.
  bool no_quantifier_follows() {
    const int c = at(0);
    if (c == '*' || c == '+' || c == '?' || c == '{') return fail("nothing to repeat");
    return true;
  }

  bool term(std::string& out) {
    const int c = at(0);
    // Without m, ^ becomes \A and $ becomes \z, the absolute ends of the subject, whereas PCRE2's
    // own $ also matches before a final newline. With m, each matches where no non-terminator lies
    // on that side, meaning at an end or next to a line terminator.
    if (c == '^') {
      ++pos_;
      out += modifiers_.multiline ? "(?<![^" + line_terminators() + "])" : "\\A";
      return no_quantifier_follows();
    }
    if (c == '$') {
      ++pos_;
      out += modifiers_.multiline ? "(?![^" + line_terminators() + "])" : "\\z";
      return no_quantifier_follows();
    }
    if (c == '\\' && (at(1) == 'b' || at(1) == 'B')) {
      out += at(1) == 'b' ? word_boundary() : not_word_boundary();
      pos_ += 2;
      return no_quantifier_follows();
    }
    // Lookaround contents are translated recursively and written between the same openers.
    for (std::string_view opener : {"(?=", "(?!", "(?<=", "(?<!"}) {
      if (!eat(opener)) continue;
      out += opener;
      if (!disjunction(out)) return false;
      if (!eat(')')) return fail("missing ')'");
      out += ")";
      return no_quantifier_follows();
    }
    std::string atom_text;
    bool may_be_empty = false;
    if (!atom(atom_text, may_be_empty)) return false;
    std::string quantifier_text;
    unsigned long min = 1;
    if (!quantifier(quantifier_text, min)) return false;
    // "(a*)?" has a group atom with minimum 0 and is wrapped, while "a?" has a literal atom and is
    // not. Any group, backreference or class with strings counts as possibly empty without further
    // check.
    if (!quantifier_text.empty() && min == 0 && may_be_empty) {
      // ECMAScript refuses an optional iteration that matches the empty
      // string (RepeatMatcher); PCRE2 keeps it. A hidden group around the
      // atom and a callout after it refuse such an iteration here too.
      const std::string helper = std::to_string(helper_count_++);
      // After numbering this reads "(?:(" atom ")(?C{n}))" plus the quantifier, where n is the
      // PCRE2 number of the hidden group.
      out += "(?:" + std::string(HELPER_OPEN) + helper + std::string(MARKER_END) + atom_text + ")" +
             std::string(CALLOUT) + helper + std::string(MARKER_END) + ")" + quantifier_text;
    } else {
      out += atom_text + quantifier_text;
    }
    return true;
  }

  // Writes the quantifier in PCRE2 form and reports its minimum through min. "{3}" and "{3,3}"
  // give "{3}", "{2,}" gives "{2,}", "{2,5}?" stays lazy, and "{5,2}" fails. A second quantifier,
  // as in "a**", fails.
  bool quantifier(std::string& out, unsigned long& min) {
    const int c = at(0);
    if (c == '*' || c == '+' || c == '?') {
      ++pos_;
      out.push_back(static_cast<char>(c));
      min = c == '+' ? 1 : 0;
    } else if (c == '{') {
      ++pos_;
      unsigned long max = 0;
      bool has_max = true;
      if (!decimal(min)) return fail("incomplete quantifier");
      if (eat(',')) {
        if (at(0) == '}') {
          has_max = false;
        } else if (!decimal(max)) {
          return fail("incomplete quantifier");
        }
      } else {
        max = min;
      }
      if (!eat('}')) return fail("incomplete quantifier");
      if (has_max && max < min) return fail("numbers out of order in {} quantifier");
      if (min > MAX_REPEAT || (has_max && max > MAX_REPEAT)) return fail("repeat count too large");
      out += "{" + std::to_string(min);
      if (!has_max) {
        out += ",";
      } else if (max != min) {
        out += "," + std::to_string(max);
      }
      out += "}";
    } else {
      return true;
    }
    if (eat('?')) out += "?";
    return no_quantifier_follows();
  }

  bool decimal(unsigned long& value) {
    if (!is_digit(at(0))) return false;
    value = 0;
    while (is_digit(at(0))) {
      // Digits past MAX_REPEAT are still read but no longer added, so "{99999999999}" ends above
      // the limit and fails the range check instead of overflowing.
      if (value <= MAX_REPEAT) value = value * 10 + static_cast<unsigned long>(at(0) - '0');
      ++pos_;
    }
    return true;
  }

  // ---- Atom ----
  bool atom(std::string& out, bool& may_be_empty) {
    const int c = at(0);
    // Groups and backreferences may match the empty string. A class sets this flag again from its
    // strings, and other atoms match one code point or nothing.
    may_be_empty = c == '(' || (c == '\\' && (is_digit(at(1)) || at(1) == 'k'));
    switch (c) {
      case '.':
        ++pos_;
        // '.' matches any code point but the four line terminators unless the s flag is on.
        out += modifiers_.dot_all ? "(?s:.)" : "[^" + line_terminators() + "]";
        return true;
      case '(':
        return group(out);
      case '[':
        return character_class(out, may_be_empty);
      case '\\':
        return atom_escape(out);
      case '*':
      case '+':
      case '?':
      case '{':
        return fail("nothing to repeat");
      case ')':
        return fail("unmatched ')'");
      case ']':
      case '}':
        return fail("lone quantifier brackets");
      default:
        break;
    }
    // Any other character, a multi-byte UTF-8 one included, is a literal.
    out += literal(next_code_point());
    return true;
  }

  static std::string literal(char32_t cp) {
    // Letters and digits stand as they are; everything else is hex-escaped, so characters that are
    // syntax to PCRE2 lose that meaning. '.' written as "\." gives "\x{2E}", and "é" gives
    // "\x{E9}".
    if ((cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) {
      return std::string(1, static_cast<char>(cp));
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return "(?:(?!))";  // a lone surrogate matches no UTF-8 text
    return hex_escape(cp);
  }

  bool group(std::string& out) {
    ++pos_;  // '('
    // The name of a named group is checked but not written; numbering comes from group_names_.
    const Modifiers saved = modifiers_;
    if (eat("?:")) {
      out += "(?:";
    } else if (eat("?<")) {
      std::string name;
      if (!group_name(name) || !eat('>')) return fail("invalid group name");
      out += CAPTURE_OPEN;
    } else if (at(0) == '?') {
      ++pos_;
      if (!modifier_group(out)) return false;
    } else {
      out += CAPTURE_OPEN;
    }
    if (!disjunction(out)) return false;
    if (!eat(')')) return fail("missing ')'");
    out += ")";
    modifiers_ = saved;
    return true;
  }

  // (?ims-ims: ... ), ECMAScript's pattern modifiers.
  bool modifier_group(std::string& out) {
    // "(?i:" adds i, "(?-s:" removes s, and "(?im-s:" does both. "(?i-i:" fails as a repeated
    // flag, "(?-:" as empty, and "(?i)" because ':' is required.
    std::string add;
    std::string remove;
    std::string* target = &add;
    for (;;) {
      const int c = at(0);
      if (c == 'i' || c == 'm' || c == 's') {
        if (add.find(static_cast<char>(c)) != std::string::npos ||
            remove.find(static_cast<char>(c)) != std::string::npos) {
          return fail("repeated flag in modifiers");
        }
        target->push_back(static_cast<char>(c));
        ++pos_;
      } else if (c == '-' && target == &add) {
        target = &remove;
        ++pos_;
      } else if (c == ':') {
        ++pos_;
        break;
      } else {
        return fail("invalid group");
      }
    }
    if (add.empty() && remove.empty()) return fail("invalid group");
    const auto apply = [&](const std::string& flags, bool value) {
      for (char f : flags) {
        if (f == 'i') modifiers_.ignore_case = value;
        if (f == 'm') modifiers_.multiline = value;
        if (f == 's') modifiers_.dot_all = value;
      }
    };
    apply(add, true);
    apply(remove, false);
    const bool i_added = add.find('i') != std::string::npos;
    const bool i_removed = remove.find('i') != std::string::npos;
    // Only i reaches PCRE2 as an inline flag. m and s act through modifiers_, which term and atom
    // read when writing ^, $ and '.'.
    out += i_added ? "(?i:" : i_removed ? "(?-i:" : "(?:";
    return true;
  }

  // ---- escapes ----
  bool atom_escape(std::string& out) {
    ++pos_;  // '\'
    const int c = at(0);
    if (c < 0) return fail("\\ at end of pattern");
    // A decimal escape reads all its digits but stops adding once n exceeds the group count, so
    // long numbers cannot overflow. "\2" with one group fails. A forward reference is allowed,
    // since the count comes from collect_groups. The marker holds the ECMAScript number.
    if (c >= '1' && c <= '9') {
      unsigned long n = 0;
      while (is_digit(at(0))) {
        if (n <= group_names_.size()) n = n * 10 + static_cast<unsigned long>(at(0) - '0');
        ++pos_;
      }
      if (n > group_names_.size()) return fail("invalid escape");
      out += std::string(BACKREFERENCE) + std::to_string(n) + std::string(MARKER_END);
      return true;
    }
    if (c == 'k') {
      ++pos_;
      std::string name;
      if (!eat('<') || !group_name(name) || !eat('>')) return fail("invalid named reference");
      // A name maps to its ECMAScript group number, its index plus one.
      const auto it = std::find(group_names_.begin(), group_names_.end(), name);
      if (it == group_names_.end()) return fail("invalid named capture referenced");
      out += std::string(BACKREFERENCE) + std::to_string(it - group_names_.begin() + 1) + std::string(MARKER_END);
      return true;
    }
    if (c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W' || c == 'p' || c == 'P') {
      // Outside a class these escapes become a one-fragment class written as a bracket.
      ClassFragment fragment;
      if (!character_class_escape(fragment)) return false;
      out += fragment.to_pcre2();
      return true;
    }
    char32_t cp = 0;
    if (!character_escape(cp)) return false;
    out += literal(cp);
    return true;
  }

  // After '\': ControlEscape, c AsciiLetter, 0, HexEscape, RegExpUnicodeEscape
  // or IdentityEscape (a syntax character or '/').
  bool character_escape(char32_t& cp) {
    const int c = at(0);
    switch (c) {
      case 'f':
        cp = '\f';
        break;
      case 'n':
        cp = '\n';
        break;
      case 'r':
        cp = '\r';
        break;
      case 't':
        cp = '\t';
        break;
      case 'v':
        cp = '\v';
        break;
      case 'c': {
        const int letter = at(1);
        if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) return fail("invalid escape");
        cp = static_cast<char32_t>(letter % 32);
        pos_ += 2;
        return true;
      }
      case '0':
        if (is_digit(at(1))) return fail("invalid decimal escape");
        cp = 0;
        break;
      case 'x':
        if (!is_hex_digit(at(1)) || !is_hex_digit(at(2))) return fail("invalid escape");
        cp = static_cast<char32_t>(hex_value(at(1)) * 16 + hex_value(at(2)));
        pos_ += 3;
        return true;
      case 'u':
        ++pos_;
        return unicode_escape_value(cp) || fail("invalid Unicode escape");
      default:
        if (is_syntax_character(c) || c == '/') {
          cp = static_cast<char32_t>(c);
          break;
        }
        return fail("invalid escape");
    }
    ++pos_;
    return true;
  }

  // After "\u": HHHH (joining a surrogate pair written as two escapes) or {H...}.
  bool unicode_escape_value(char32_t& cp) {
    if (eat('{')) {
      char32_t value = 0;
      std::size_t digits = 0;
      while (is_hex_digit(at(0))) {
        value = value * 16 + static_cast<char32_t>(hex_value(at(0)));
        if (value > MAX_CODE_POINT) return false;
        ++pos_;
        ++digits;
      }
      if (digits == 0 || !eat('}')) return false;
      cp = value;
      return true;
    }
    const auto four_hex = [&](std::size_t ahead, char32_t& value) {
      value = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        if (!is_hex_digit(at(ahead + i))) return false;
        value = value * 16 + static_cast<char32_t>(hex_value(at(ahead + i)));
      }
      return true;
    };
    if (!four_hex(0, cp)) return false;
    pos_ += 4;
    char32_t trail = 0;
    if (cp >= 0xD800 && cp <= 0xDBFF && at(0) == '\\' && at(1) == 'u' && four_hex(2, trail) && trail >= 0xDC00 &&
        trail <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (trail - 0xDC00);
      pos_ += 6;
    }
    return true;
  }

  // After '\': d D s S w W p{..} P{..}, as class items.
  bool character_class_escape(ClassFragment& fragment) {
    // The negated forms are built by complement, and range_items leaves surrogates out of them.
    const int c = at(0);
    ++pos_;
    switch (c) {
      case 'd':
        fragment.bracket += ranges_items(digit_ranges());
        return true;
      case 'D':
        fragment.bracket += ranges_items(complement(digit_ranges()));
        return true;
      case 's':
        fragment.bracket += ranges_items(whitespace_ranges());
        return true;
      case 'S':
        fragment.bracket += ranges_items(complement(whitespace_ranges()));
        return true;
      case 'w':
        fragment.bracket += ranges_items(word_ranges());
        return true;
      case 'W':
        fragment.bracket += ranges_items(complement(word_ranges()));
        return true;
      default:
        return property_escape(c == 'P', fragment);
    }
  }

  // Reads name or name=value from letters, digits and '_', then maps it to PCRE2 syntax.
  // "\p{Letter}" gives "\p{L}", "\p{Script=Greek}" gives "\p{sc=Greek}", and "\p{Assigned}" gives
  // "\P{Cn}". A bare script name such as "\p{Greek}" fails, as does an unfinished "\p{L".
  bool property_escape(bool negated, ClassFragment& fragment) {
    if (!eat('{')) return fail("invalid property name");
    std::string name;
    std::string value;
    std::string* target = &name;
    for (;;) {
      const int c = at(0);
      if (c == '}') break;
      if (c == '=' && target == &name) {
        target = &value;
        ++pos_;
        continue;
      }
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_')) {
        return fail("invalid property name");
      }
      target->push_back(static_cast<char>(c));
      ++pos_;
    }
    ++pos_;  // '}'
    std::string pcre_name;
    if (target == &value) {
      if (name == "General_Category" || name == "gc") {
        pcre_name = general_category(value);
      } else if ((name == "Script" || name == "sc") && is_script_value_form(value)) {
        pcre_name = "sc=" + value;
      } else if ((name == "Script_Extensions" || name == "scx") && is_script_value_form(value)) {
        pcre_name = "scx=" + value;
      }
    } else {
      pcre_name = general_category(name);
      if (pcre_name.empty() && is_binary_property(name)) {
        if (name == "Assigned") {
          pcre_name = "Cn";
          negated = !negated;
        } else {
          pcre_name = name;
        }
      }
    }
    if (pcre_name.empty()) return fail("invalid property name");
    if (modifiers_.ignore_case) {
      // With "i", ECMAScript closes the set under simple case folding, so
      // \p{Lu} also matches "a"; PCRE2 ignores case for no property. The
      // closure of the case-specific properties is (nearly) all cased letters.
      if (pcre_name == "Lu" || pcre_name == "Ll" || pcre_name == "Lt") pcre_name = "L&";
      if (pcre_name == "Uppercase" || pcre_name == "Upper" || pcre_name == "Lowercase" || pcre_name == "Lower") {
        pcre_name = "Cased";
      }
    }
    fragment.bracket += (negated ? "\\P{" : "\\p{") + pcre_name + "}";
    return true;
  }

  // ---- classes (UnicodeSets mode) ----
  bool character_class(std::string& out, bool& may_be_empty) {
    ClassFragment fragment;
    bool negated = false;
    if (!nested_class(fragment, negated)) return false;
    // The string flag stands in for may_be_empty; it covers an empty \q{} alternative.
    may_be_empty = fragment.may_contain_strings;
    out += negated ? fragment.negated_pcre2() : fragment.to_pcre2();
    return true;
  }

  // '[' ^? ClassContents ']'; the contents land in fragment, not yet negated.
  bool nested_class(ClassFragment& fragment, bool& negated) {
    // Contents are gathered before negation, which is refused when they may contain strings, as in
    // "[^\q{ab}]". depth_ is lowered only on success, and a failure ends the parse.
    if (++depth_ > MAX_NESTING) return fail("nested too deeply");
    ++pos_;  // '['
    negated = eat('^');
    if (!class_contents(fragment)) return false;
    if (!eat(']')) return fail("unterminated character class");
    if (negated && fragment.may_contain_strings) return fail("negated character class may contain strings");
    --depth_;
    return true;
  }

  // Characters that must be escaped to stand for themselves in a class.
  static bool is_class_set_syntax_character(int c) { return is_one_of(c, "()[]{}/-\\|"); }
  // Characters that may not appear doubled, such as "!!", in a class.
  static bool is_reserved_double_punctuator_char(int c) { return is_one_of(c, "&!#$%*+,.:;<=>?@^`~"); }
  // Punctuators a backslash may escape inside a class, where each is then taken literally.
  static bool is_class_set_reserved_punctuator(int c) { return is_one_of(c, "&-!#%,:;<=>@`~"); }

  // The first operand decides the form: a plain sequence (union), an intersection joined by "&&",
  // or a subtraction joined by "--". Forms cannot mix: "[ab&&c]" fails in the union loop and
  // "[a&&b--c]" at the check after the operator loop. A range fits only a union, so "[a-z&&b]"
  // fails too.
  bool class_contents(ClassFragment& fragment) {
    if (at(0) == ']') return true;
    enum class Mode { Union, Intersection, Subtraction };
    bool first_was_range = false;
    ClassFragment first;
    if (!class_set_operand_or_range(first, first_was_range)) return false;
    Mode mode = Mode::Union;
    if (!first_was_range && at(0) == '&' && at(1) == '&') mode = Mode::Intersection;
    if (!first_was_range && at(0) == '-' && at(1) == '-') mode = Mode::Subtraction;
    if (mode == Mode::Union) {
      fragment.merge(std::move(first));
      while (!at_end() && at(0) != ']') {
        if ((at(0) == '&' && at(1) == '&') || (at(0) == '-' && at(1) == '-')) {
          return fail("invalid set operation in character class");
        }
        ClassFragment item;
        bool was_range = false;
        if (!class_set_operand_or_range(item, was_range)) return false;
        fragment.merge(std::move(item));
      }
      return true;
    }
    const std::string_view op = mode == Mode::Intersection ? "&&" : "--";
    std::vector<ClassFragment> operands;
    operands.push_back(std::move(first));
    while (eat(op)) {
      if (mode == Mode::Intersection && at(0) == '&') return fail("invalid set operation in character class");
      ClassFragment operand;
      if (!class_set_operand(operand)) return false;
      operands.push_back(std::move(operand));
    }
    if (at(0) != ']') return fail("invalid set operation in character class");
    std::string expression = "(?:";
    // In an intersection every operand but the last becomes a lookahead and the last consumes the
    // text, so "[\w&&\d]" reads (?:(?=W)D), with W and D the translated classes. In a subtraction
    // the later operands become negative lookaheads before the first, so "[\w--\d]" reads
    // (?:(?!D)W).
    if (mode == Mode::Intersection) {
      bool all_strings = true;
      for (std::size_t i = 0; i + 1 < operands.size(); ++i) expression += "(?=" + operands[i].to_pcre2() + ")";
      expression += operands.back().to_pcre2();
      // An intersection may hold strings only if each operand may; a subtraction keeps the first
      // operand's flag.
      for (const auto& o : operands) all_strings = all_strings && o.may_contain_strings;
      fragment.may_contain_strings = all_strings;
    } else {
      for (std::size_t i = 1; i < operands.size(); ++i) expression += "(?!" + operands[i].to_pcre2() + ")";
      expression += operands.front().to_pcre2();
      fragment.may_contain_strings = operands.front().may_contain_strings;
    }
    fragment.others.push_back(expression + ")");
    return true;
  }

  // ClassSetRange or ClassSetOperand.
  bool class_set_operand_or_range(ClassFragment& fragment, bool& was_range) {
    // A '-' followed by anything but a second '-' makes a range, as in "a-z", while "z-a" fails as
    // out of order. Nested classes and set escapes are operands, never range ends.
    was_range = false;
    if (at(0) == '[' || (at(0) == '\\' && is_one_of(at(1), "dDsSwWpPq"))) return class_set_operand(fragment);
    char32_t from = 0;
    if (!class_set_character(from)) return false;
    if (at(0) == '-' && at(1) != '-') {
      ++pos_;
      char32_t to = 0;
      if (!class_set_character(to)) return false;
      if (to < from) return fail("range out of order in character class");
      fragment.bracket += range_items(from, to);
      was_range = true;
      return true;
    }
    fragment.bracket += range_items(from, from);
    return true;
  }

  // NestedClass, ClassStringDisjunction or ClassSetCharacter.
  bool class_set_operand(ClassFragment& fragment) {
    // A plain nested class is merged into this one. A negated one is added as a subexpression,
    // written "[^...]" when it is a simple nonempty bracket.
    if (at(0) == '[') {
      ClassFragment inner;
      bool negated = false;
      if (!nested_class(inner, negated)) return false;
      if (!negated) {
        fragment.merge(std::move(inner));
      } else if (inner.is_simple() && !inner.bracket.empty()) {
        fragment.others.push_back("[^" + inner.bracket + "]");
      } else {
        fragment.others.push_back(inner.negated_pcre2());
      }
      return true;
    }
    if (at(0) == '\\' && at(1) == 'q') {
      pos_ += 2;
      return class_string_disjunction(fragment);
    }
    if (at(0) == '\\' && is_one_of(at(1), "dDsSwWpP")) {
      ++pos_;
      return character_class_escape(fragment);
    }
    char32_t cp = 0;
    if (!class_set_character(cp)) return false;
    fragment.bracket += range_items(cp, cp);
    return true;
  }

  // \q{abc|d|}: strings in a class.
  bool class_string_disjunction(ClassFragment& fragment) {
    // Each '|'-separated alternative is kept with its length in code points, and an empty one is
    // written "(?:)". Only a length other than one sets may_contain_strings, so "[^\q{a|b}]" is
    // accepted while "[^\q{ab}]" is not. Input ending inside the braces fails.
    if (!eat('{')) return fail("invalid escape");
    for (;;) {
      std::string sequence;
      std::size_t length = 0;
      while (at(0) != '|' && at(0) != '}') {
        if (at_end()) return fail("unterminated class string");
        char32_t cp = 0;
        if (!class_set_character(cp)) return false;
        sequence += literal(cp);
        ++length;
      }
      if (length != 1) fragment.may_contain_strings = true;
      fragment.strings.emplace_back(length, length == 0 ? std::string("(?:)") : sequence);
      if (eat('}')) break;
      ++pos_;  // '|'
    }
    return true;
  }

  // In a class "\b" is backspace (0x08), and an escaped reserved punctuator such as "\&" is
  // itself; other escapes go through character_escape. Unescaped class syntax characters, like '('
  // or a lone '-', fail, as does a reserved punctuator followed by itself, such as "!!".
  bool class_set_character(char32_t& cp) {
    const int c = at(0);
    if (c < 0) return fail("unterminated character class");
    if (c == '\\') {
      ++pos_;
      const int e = at(0);
      if (e == 'b') {
        ++pos_;
        cp = 0x08;
        return true;
      }
      if (is_class_set_reserved_punctuator(e)) {
        ++pos_;
        cp = static_cast<char32_t>(e);
        return true;
      }
      return character_escape(cp);
    }
    if (is_class_set_syntax_character(c)) return fail("invalid character in character class");
    if (is_reserved_double_punctuator_char(c) && at(1) == c) return fail("invalid set operation in character class");
    cp = next_code_point();
    return true;
  }

  // Capturing groups are numbered once the whole pattern is written, since
  // hidden groups (above) open before the groups inside their atom. Until
  // then the output holds markers; the source's literals are all written as
  // escapes, so \x01 never occurs otherwise.
  static constexpr std::string_view CAPTURE_OPEN =
      "\x01"
      "C";
  // The other markers are single literals because H, R and K are not hex digits; CAPTURE_OPEN
  // above is split because "\x01C" would read as one hex escape with C as a digit.
  static constexpr std::string_view HELPER_OPEN = "\x01H";    // + helper id + MARKER_END
  static constexpr std::string_view BACKREFERENCE = "\x01R";  // + group number + MARKER_END
  static constexpr std::string_view CALLOUT = "\x01K";        // + helper id + MARKER_END
  static constexpr std::string_view MARKER_END = "\x02";

  // The first pass numbers groups in the order their markers open, capture and hidden groups
  // alike, which is PCRE2's own order. "(a*)?" writes a hidden group that opens before the
  // capture, making the hidden group 1 and ECMAScript group 1 into PCRE2 group 2, so "\1" becomes
  // "\g{2}". capture_groups keeps this mapping for the caller.
  TranslatedRegexp number_groups(const std::string& marked) const {
    std::vector<std::uint32_t> capture_numbers;                   // ECMAScript group n-1 -> PCRE2 group
    std::vector<std::uint32_t> helper_numbers(helper_count_, 0);  // helper id -> PCRE2 group
    // Reads the decimal number running up to MARKER_END and moves i past that marker.
    const auto read_number = [&](std::size_t& i) {
      const std::size_t end = marked.find(MARKER_END, i);
      const auto n = static_cast<std::size_t>(std::stoul(marked.substr(i, end - i)));
      i = end + MARKER_END.size();
      return n;
    };
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < marked.size();) {
      if (marked.compare(i, 2, CAPTURE_OPEN) == 0) {
        capture_numbers.push_back(++next);
        i += 2;
      } else if (marked.compare(i, 2, HELPER_OPEN) == 0) {
        i += 2;
        helper_numbers[read_number(i)] = ++next;
      } else {
        ++i;
      }
    }
    TranslatedRegexp result;
    for (std::size_t i = 0; i < marked.size();) {
      // In the second pass C and H become "(", R becomes a \g{} reference to the mapped capture,
      // and K becomes a callout numbered with its hidden group's number.
      if (marked[i] != '\x01') {
        result.pattern.push_back(marked[i++]);
        continue;
      }
      const char kind = marked[i + 1];
      i += 2;
      if (kind == 'C') {
        result.pattern += "(";
      } else if (kind == 'H') {
        read_number(i);
        result.pattern += "(";
      } else if (kind == 'R') {
        result.pattern += "\\g{" + std::to_string(capture_numbers[read_number(i) - 1]) + "}";
      } else {
        result.pattern += "(?C{" + std::to_string(helper_numbers[read_number(i)]) + "})";
      }
    }
    result.capture_groups = std::move(capture_numbers);
    return result;
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  // Groups and classes currently open, checked against MAX_NESTING.
  int depth_ = 0;
  // Next hidden group id; ids index helper_numbers in number_groups.
  std::size_t helper_count_ = 0;
  Modifiers modifiers_;
  std::vector<std::string> group_names_;  // one per capturing group; "" if unnamed
  bool failed_ = false;
  Error error_;
};

}  // namespace

// Returns the PCRE2 pattern with its capture group mapping, or the first syntax error found.
Result<TranslatedRegexp> translate_ecmascript_regexp(std::string_view source, IgnoreCase ignore_case) {
  return Translator(source, ignore_case).run();
}

}  // namespace velmo::web::url_pattern_detail
