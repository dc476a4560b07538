// What domain_to_ascii's shortcut rests on: it skips ICU's ToUnicode pass
// (needed only for the Bidi Rule) for domains whose code points cannot map to
// a right-to-left character or form a Punycode label. Checked here against
// ICU's own mapping, for every code point, so that a newer ICU that maps
// differently shows up as a failure rather than as a missed Bidi check.
#include "velmo/web/idna.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velmo::web {
namespace {

bool is_right_to_left(UChar32 c) {
  const auto d = u_charDirection(c);
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER;
}

TEST(Idna, ShortcutCoversEveryCodePointThatMapsToRtlOrLabelSyntax) {
  UErrorCode err = U_ZERO_ERROR;
  UIDNA* idna =
      uidna_openUTS46(UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE, &err);
  ASSERT_TRUE(U_SUCCESS(err));
  int missed = 0;
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    // Between two letters, so that "mapped to nothing" shows as "aa".
    char in[8] = {'a'};
    int32_t n = 1;
    U8_APPEND_UNSAFE(in, n, c);
    in[n++] = 'a';
    char out[64];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t m = uidna_nameToUnicodeUTF8(idna, in, n, out, sizeof out, &info, &status);
    if (U_FAILURE(status)) continue;
    bool matters = m == 2;
    for (int32_t i = 0; i < m;) {
      UChar32 d;
      U8_NEXT(out, i, m, d);
      matters = matters || d == 'x' || d == 'n' || d == '-' || d == '.' || (d >= 0 && is_right_to_left(d));
    }
    if (matters && !may_map_to_rtl_or_label_syntax(static_cast<char32_t>(c))) {
      if (++missed <= 20) ADD_FAILURE() << "U+" << std::hex << c << " maps to \"" << std::string(out, m) << "\"";
    }
  }
  uidna_close(idna);
  EXPECT_EQ(missed, 0);
}

// ICU's ToASCII with the URL Standard's options (CheckHyphens and
// VerifyDnsLength off), without the Bidi Rule: the oracle for domains
// without right-to-left text.
std::optional<std::string> icu_to_ascii(std::string_view domain) {
  constexpr uint32_t IGNORED = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                               UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  static UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                           &err);
  }();
  char out[512];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n =
      uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out, sizeof out, &info, &status);
  if (U_FAILURE(status) || (info.errors & ~IGNORED) != 0) return std::nullopt;
  return std::string(out, static_cast<std::size_t>(n));
}

std::string utf8(char32_t c) {
  char buffer[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buffer, n, c);
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Latin-1 letters take a route of their own (no ICU); it must give what ICU
// gives. Every Latin-1 code point alone and among ASCII, every pair of
// letters, and seeded random domains of ASCII and Latin-1 letters, digits,
// hyphens and dots.
TEST(Idna, LatinDomainsAsIcuHasThem) {
  std::vector<std::string> domains;
  for (char32_t c = 0x80; c <= 0xFF; ++c) {
    const std::string s = utf8(c);
    for (const std::string& d : {s, "a" + s + "B", s + "-", "--" + s, "X." + s + s + ".com", "a.." + s, s + ".",
                                 "ab--" + s, "xn--" + s, "0" + s + "9"}) {
      domains.push_back(d);
    }
  }
  for (char32_t a = 0xC0; a <= 0xFF; ++a) {
    for (char32_t b = 0xC0; b <= 0xFF; ++b) domains.push_back(utf8(a) + utf8(b));
  }
  std::vector<std::string> alphabet = {"-", ".", "x", "n"};
  for (char c = 'a'; c <= 'z'; c += 5) alphabet.push_back(std::string(1, c));
  for (char c = 'A'; c <= 'Z'; c += 7) alphabet.push_back(std::string(1, c));
  for (char c = '0'; c <= '9'; c += 4) alphabet.push_back(std::string(1, c));
  for (char32_t c = 0xC0; c <= 0xFF; ++c) alphabet.push_back(utf8(c));
  std::mt19937 random(20240601);
  for (int i = 0; i < 20000; ++i) {
    std::string d;
    const auto length = 1 + random() % 16;
    for (unsigned k = 0; k < length; ++k) d += alphabet[random() % alphabet.size()];
    domains.push_back(d);
  }
  int mismatches = 0;
  for (const auto& d : domains) {
    const auto ours = domain_to_ascii(d);
    const auto icu = icu_to_ascii(d);
    if (ours != icu && ++mismatches <= 20) {
      ADD_FAILURE() << d << ": " << ours.value_or("<error>") << ", ICU " << icu.value_or("<error>");
    }
  }
  EXPECT_EQ(mismatches, 0);
}

struct DomainCase {
  std::string_view input;
  std::string_view ascii;  // empty: an error
};

// Domains either side of the shortcut: without right-to-left text ToASCII
// alone decides; with it, or with characters that map to it or to a Punycode
// label, the Bidi Rule still applies.
TEST(Idna, BidiRuleStillAppliesWhereItCan) {
  // Each error case passes ICU's ToASCII alone; only the Bidi Rule rejects
  // it (an R character and an L character in one label).
  const DomainCase cases[] = {
      {"b\xC3\xBC"
       "cher.example",
       "xn--bcher-kva.example"},
      {"\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "xn--r8jz45g.xn--zckzah"},
      {"\xD7\x90\xD7\x91.com", "xn--4dbc.com"},  // a Hebrew label on its own
      {"1.\xD8\xA8", "1.xn--ngb"},               // a digit label next to an Arabic one
      {"\xD7\x90"
       "a.com",
       ""},  // alef and a Latin letter
      {"\xE2\x84\xB5"
       "a.com",
       ""},                            // ALEF SYMBOL maps to alef
      {"a.xn--a-zhc", ""},             // a Punycode label of alef and a
      {"a.x\xC2\xADn--a-zhc", ""},     // soft hyphen dropped: "xn--" of alef and a
      {"a.\xEF\xBD\x98n--a-zhc", ""},  // fullwidth x
      {"a\xE3\x80\x82xn--a-zhc", ""},  // ideographic full stop starts the label
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    const auto ascii = domain_to_ascii(c.input);
    if (c.ascii.empty()) {
      EXPECT_FALSE(ascii.has_value()) << *ascii;
    } else {
      EXPECT_EQ(ascii.value_or("<error>"), c.ascii);
    }
  }
}

}  // namespace
}  // namespace velmo::web
