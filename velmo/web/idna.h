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

}  // namespace velmo::web
