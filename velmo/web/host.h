// The host parser and serializer of the URL Standard ("hosts").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::web {

// Special schemes' hosts are domains or IP addresses; other schemes' hosts are
// opaque (URL Standard, "host parser", isOpaque).
enum class HostKind { Domain, Opaque };

// The host parser; returns the host as the host serializer writes it
// (domain in ASCII form, IPv4 in dotted decimal, IPv6 in brackets and
// compressed, an opaque host percent-encoded), or std::nullopt on failure.
// Input is UTF-8.
std::optional<std::string> parse_host(std::string_view input, HostKind kind);

using Ipv6Address = std::array<std::uint16_t, 8>;

// The IPv4 parser (decimal, octal and hexadecimal parts; 1 to 4 of them).
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
// The IPv6 parser (input without the brackets).
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
// "ends in a number": such a domain must parse as an IPv4 address.
bool ends_in_a_number(std::string_view domain);

std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const Ipv6Address& address);  // without brackets

}  // namespace velmo::web
