// Domain to ASCII (URL Standard, "domain to ASCII" with beStrict = false):
// UTS #46 ToASCII with CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=false, Transitional_Processing=false,
// VerifyDnsLength=false.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo::web {

// `domain` must be well-formed UTF-8. Returns the ASCII form (lower case,
// Punycode labels for non-ASCII ones) or std::nullopt when UTS #46 reports an
// error. The empty-result and forbidden-code-point checks of the URL Standard
// are the host parser's (see host.h).
std::optional<std::string> domain_to_ascii(std::string_view domain);

// Whether UTS #46 mapping may turn the non-ASCII code point `c` into a
// right-to-left character (bidi class R, AL or AN), into nothing, or into
// text with 'x', 'n', '-' or '.' (which could make a Punycode label). A
// domain with no such code point and no "xn--" label maps to labels without
// right-to-left characters, which the Bidi Rule lets through, and so
// domain_to_ascii skips that check and the pass through ICU it needs. A
// conservative superset; the tests hold it to ICU's mapping.
bool may_map_to_rtl_or_label_syntax(char32_t c);

}  // namespace velmo::web
