#include "velmo/web/idna.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

#include "velmo/web/url_charsets.h"

namespace velmo::web {

namespace {

// ICU's UTS #46 instance is immutable once opened and safe to share between
// threads.
const UIDNA* uts46() {
  static const UIDNA* instance = [] {
    UErrorCode err = U_ZERO_ERROR;
    // CheckBidi is done below (see check_bidi); ICU's own check also rejects
    // digit-only labels such as the "1" of "1.<Arabic>", which the URL
    // Standard's data accepts.
    UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE, &err);
    return U_SUCCESS(err) ? idna : nullptr;
  }();
  return instance;
}

// Errors that UTS #46 only reports with CheckHyphens or VerifyDnsLength set.
constexpr uint32_t IGNORED_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

using NameFunction = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);

bool run(NameFunction fn, std::string_view in, std::string& out) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return false;
  out.resize(in.size() * 2 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode err = U_ZERO_ERROR;
    int32_t n =
        fn(idna, in.data(), static_cast<int32_t>(in.size()), out.data(), static_cast<int32_t>(out.size()), &info, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(err) || (info.errors & ~IGNORED_ERRORS) != 0) return false;
    out.resize(static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

// RFC 5893 section 2 (the Bidi Rule), applied to each label that holds a
// right-to-left character (R, AL or AN). Labels without one are left alone,
// so "1.<Arabic>" passes and "<Arabic>a" does not.
bool label_satisfies_bidi(std::u32string_view label) {
  auto dir = [](char32_t c) { return u_charDirection(static_cast<UChar32>(c)); };
  bool rtl = false;
  for (char32_t c : label) {
    auto d = dir(c);
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER) rtl = true;
  }
  if (!rtl || label.empty()) return true;
  // Rule 1: an RTL label starts with R or AL (an L start would break rule 2).
  auto first = dir(label.front());
  if (first != U_RIGHT_TO_LEFT && first != U_RIGHT_TO_LEFT_ARABIC) return false;
  bool has_en = false, has_an = false;
  for (char32_t c : label) {
    switch (dir(c)) {  // Rule 2
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
      case U_EUROPEAN_NUMBER_SEPARATOR:
      case U_COMMON_NUMBER_SEPARATOR:
      case U_EUROPEAN_NUMBER_TERMINATOR:
      case U_OTHER_NEUTRAL:
      case U_BOUNDARY_NEUTRAL:
      case U_DIR_NON_SPACING_MARK:
        break;
      case U_EUROPEAN_NUMBER:
        has_en = true;
        break;
      case U_ARABIC_NUMBER:
        has_an = true;
        break;
      default:
        return false;
    }
  }
  if (has_en && has_an) return false;  // Rule 4
  // Rule 3: ends with R, AL, EN or AN, then any number of NSM.
  std::size_t end = label.size();
  while (end > 0 && dir(label[end - 1]) == U_DIR_NON_SPACING_MARK) --end;
  if (end == 0) return false;
  auto last = dir(label[end - 1]);
  return last == U_RIGHT_TO_LEFT || last == U_RIGHT_TO_LEFT_ARABIC || last == U_EUROPEAN_NUMBER ||
         last == U_ARABIC_NUMBER;
}

bool satisfies_bidi(std::string_view unicode_domain) {
  std::u32string label;
  const auto* s = reinterpret_cast<const uint8_t*>(unicode_domain.data());
  auto n = static_cast<int32_t>(unicode_domain.size());
  int32_t pos = 0;
  while (pos <= n) {
    if (pos == n || s[pos] == '.') {
      if (!label_satisfies_bidi(label)) return false;
      label.clear();
      ++pos;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, pos, n, c);
    if (c < 0) return false;
    label.push_back(static_cast<char32_t>(c));
  }
  return true;
}

bool has_punycode_label(std::string_view domain) {
  bool label_start = true;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    if (label_start && domain.size() - i >= 4 && (domain[i] | 0x20) == 'x' && (domain[i + 1] | 0x20) == 'n' &&
        domain[i + 2] == '-' && domain[i + 3] == '-') {
      return true;
    }
    label_start = domain[i] == '.';
  }
  return false;
}

// Whether the Bidi Rule may have anything to check once `domain` is mapped.
bool may_be_bidi_domain(std::string_view domain) {
  if (has_punycode_label(domain)) return true;  // decoded, a label may be anything
  const auto* s = reinterpret_cast<const uint8_t*>(domain.data());
  const auto n = static_cast<int32_t>(domain.size());
  for (int32_t pos = 0; pos < n;) {
    UChar32 c;
    U8_NEXT(s, pos, n, c);
    if (c < 0 || (c >= 0x80 && may_map_to_rtl_or_label_syntax(static_cast<char32_t>(c)))) return true;
  }
  return false;
}

struct CodePointRange {
  char32_t first, last;
};

// Code points that are not right-to-left themselves but may map to
// something that matters (see may_map_to_rtl_or_label_syntax): a few
// letters and whole blocks of compatibility forms (letterlike symbols,
// enclosed and fullwidth forms, ideographic full stop, mathematical letters),
// and the ignored code points, which map to nothing.
constexpr CodePointRange MAY_MAP_TO_RTL_OR_LABEL_SYNTAX[] = {
    {0x00AD, 0x00AD},    // soft hyphen (ignored)
    {0x0149, 0x0149},    // ŉ -> ʼn
    {0x01CA, 0x01CC},    // Ǌ ǋ ǌ -> nj
    {0x02E3, 0x02E3},    // modifier letter small x
    {0x034F, 0x034F},    // combining grapheme joiner (ignored)
    {0x180B, 0x180F},    // Mongolian variation selectors (ignored)
    {0x1D00, 0x1DBF},    // phonetic extensions
    {0x2000, 0x24FF},    // punctuation, super- and subscripts, letterlike, number forms, enclosed
    {0x3000, 0x303F},    // CJK symbols and punctuation (U+3002 is a full stop)
    {0x3300, 0x33FF},    // CJK compatibility
    {0xFE00, 0xFFFF},    // variation selectors, small, half- and fullwidth forms
    {0x1BCA0, 0x1BCA3},  // shorthand format controls (ignored)
    {0x1D400, 0x1D7FF},  // mathematical alphanumeric symbols
    {0x1F100, 0x1F1FF},  // enclosed alphanumeric supplement
    {0xE0000, 0xE0FFF},  // tags and variation selectors supplement
};

// Punycode (RFC 3492) of one label's code points, without the "xn--".
std::string punycode(std::u32string_view label) {
  constexpr char32_t BASE = 36, T_MIN = 1, T_MAX = 26, SKEW = 38, DAMP = 700, INITIAL_BIAS = 72, INITIAL_N = 128;
  auto digit = [](char32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  auto adapt = [&](char32_t delta, char32_t points, bool first) {
    delta = first ? delta / DAMP : delta / 2;
    delta += delta / points;
    char32_t k = 0;
    while (delta > ((BASE - T_MIN) * T_MAX) / 2) {
      delta /= BASE - T_MIN;
      k += BASE;
    }
    return k + (BASE - T_MIN + 1) * delta / (delta + SKEW);
  };
  std::string out;
  for (char32_t c : label) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  const auto basic = static_cast<char32_t>(out.size());
  if (basic > 0) out.push_back('-');
  char32_t n = INITIAL_N, delta = 0, bias = INITIAL_BIAS, handled = basic;
  while (handled < label.size()) {
    char32_t m = 0x10FFFF;
    for (char32_t c : label) {
      if (c >= n && c < m) m = c;
    }
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : label) {
      if (c < n) ++delta;
      if (c != n) continue;
      char32_t q = delta;
      for (char32_t k = BASE;; k += BASE) {
        const char32_t t = k <= bias ? T_MIN : (k >= bias + T_MAX ? T_MAX : k - bias);
        if (q < t) break;
        out.push_back(digit(t + (q - t) % (BASE - t)));
        q = (q - t) / (BASE - t);
      }
      out.push_back(digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

// ToASCII without ICU for domains of ASCII letters, digits and hyphens and
// the Latin-1 letters (U+00C0..U+00FF but for the signs U+00D7 and U+00F7):
// UTS #46 maps those upper-case letters to their lower case (32 code points
// on) and keeps the rest as they are, none of them combines, changes
// direction or makes a label, so each label is lower-cased and, if it holds
// a non-ASCII letter, Punycode-encoded. std::nullopt for any other domain
// (and for "xn--" labels), which ICU then takes. The tests hold it to ICU.
std::optional<std::string> latin1_domain_to_ascii(std::string_view domain) {
  if (has_punycode_label(domain)) return std::nullopt;
  std::string out;
  out.reserve(domain.size() + 8);
  std::u32string label;
  bool non_ascii = false;
  auto end_label = [&] {
    if (non_ascii) {
      out += "xn--";
      out += punycode(label);
    } else {
      for (char32_t c : label) out.push_back(static_cast<char>(c));
    }
    label.clear();
    non_ascii = false;
  };
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const auto b = static_cast<unsigned char>(domain[i]);
    if (b == '.') {
      end_label();
      out.push_back('.');
    } else if (b < 0x80) {
      if (!(detail::ASCII_ALPHA.contains(b) || detail::ASCII_DIGIT.contains(b) || b == '-')) return std::nullopt;
      label.push_back(static_cast<char32_t>(detail::ascii_lower(static_cast<char>(b))));
    } else {
      // Latin-1 letters are two bytes: C3 80..C3 BF.
      if (b != 0xC3 || i + 1 == domain.size()) return std::nullopt;
      const char32_t c = 0xC0 + (static_cast<unsigned char>(domain[++i]) & 0x3F);
      if (static_cast<unsigned char>(domain[i]) < 0x80 || static_cast<unsigned char>(domain[i]) > 0xBF) {
        return std::nullopt;
      }
      if (c == 0xD7 || c == 0xF7) return std::nullopt;  // multiplication and division signs
      label.push_back(c < 0xDF ? c + 0x20 : c);         // U+00DF (sharp s) has no upper case here
      non_ascii = true;
    }
  }
  end_label();
  return out;
}

bool needs_uts46(std::string_view domain) {
  bool label_start = true;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    auto c = static_cast<unsigned char>(domain[i]);
    if (c >= 0x80) return true;
    if (label_start && i + 4 <= domain.size() && (domain[i] | 0x20) == 'x' && (domain[i + 1] | 0x20) == 'n' &&
        domain[i + 2] == '-' && domain[i + 3] == '-') {
      return true;
    }
    label_start = c == '.';
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // URL Standard: for an ASCII domain without Punycode labels, ToASCII is
  // ASCII lower-casing.
  if (!needs_uts46(domain)) {
    std::string out(domain);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  if (auto latin1 = latin1_domain_to_ascii(domain)) return latin1;
  // Whatever makes ToUnicode fail makes ToASCII fail too, so ToUnicode is
  // only needed for the Bidi Rule.
  if (may_be_bidi_domain(domain)) {
    std::string unicode;
    if (!run(uidna_nameToUnicodeUTF8, domain, unicode) || !satisfies_bidi(unicode)) return std::nullopt;
  }
  std::string ascii;
  if (!run(uidna_nameToASCII_UTF8, domain, ascii)) return std::nullopt;
  return ascii;
}

bool may_map_to_rtl_or_label_syntax(char32_t c) {
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_ARABIC_NUMBER:
      return true;
    default:
      break;
  }
  for (const auto& range : MAY_MAP_TO_RTL_OR_LABEL_SYNTAX) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

}  // namespace velmo::web
