#include "velmo/web/host.h"

#include "velmo/support/utf8.h"
#include "velmo/web/idna.h"
#include "velmo/web/url_charsets.h"

namespace velmo::web {

namespace {

using detail::ASCII_DIGIT;
using detail::ASCII_HEX_DIGIT;

// Anything at or above this is out of range in every position of an IPv4
// address, so larger numbers need not be told apart.
constexpr std::uint64_t IPV4_NUMBER_CAP = std::uint64_t{1} << 33;

// The IPv4 number parser; values are capped at IPV4_NUMBER_CAP.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && ASCII_HEX_DIGIT.contains(c)) {
      digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > IPV4_NUMBER_CAP) value = IPV4_NUMBER_CAP;
  }
  return value;  // the empty remainder ("0x", "0") is zero
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (detail::FORBIDDEN_HOST_SET.contains(c)) return std::nullopt;
  }
  std::string out;
  out.reserve(input.size());
  detail::append_encoded(out, input, detail::C0_CONTROL_SET);
  return out;
}

bool contains_forbidden_domain_code_point(std::string_view s) {
  for (char c : s) {
    if (detail::FORBIDDEN_DOMAIN_SET.contains(c)) return true;
  }
  return false;
}

// Bytes that take a domain off the one-pass route: non-ASCII, and the
// forbidden domain code points (percent-escapes among them).
constexpr detail::ByteSet NOT_PLAIN_DOMAIN = detail::FORBIDDEN_DOMAIN_SET.with_range(0x80, 0xFF);

// The common case in one pass: an ASCII domain without percent-escapes,
// Punycode ("xn--") labels or forbidden code points, whose ToASCII is its
// lower-case form, written to `out`. Returns false for any other input,
// which the general route then takes.
bool lower_plain_domain(std::string_view input, std::string& out) {
  out.resize(input.size());
  bool label_start = true;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (NOT_PLAIN_DOMAIN.contains(c)) return false;
    if (label_start && input.size() - i >= 4 && (c | 0x20) == 'x' && (input[i + 1] | 0x20) == 'n' &&
        input[i + 2] == '-' && input[i + 3] == '-') {
      return false;
    }
    out[i] = detail::ascii_lower(c);
    label_start = c == '.';
  }
  return true;
}

}  // namespace

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::uint64_t numbers[4];
  std::size_t count = 0;
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);  // one trailing dot is allowed
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    std::string_view part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return std::nullopt;
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

bool ends_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);  // an empty last part is dropped
  std::size_t dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  // Both a number and an IPv4 number ("0x..", "0..", decimal) start with a
  // digit; most domains end in a label that does not.
  if (last.empty() || !ASCII_DIGIT.contains(last[0])) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && ASCII_DIGIT.contains(c);
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

namespace {

// The IPv6 parser's position in its input (URL Standard, "IPv6 parser").
struct Ipv6Reader {
  std::string_view input;
  std::size_t p = 0;

  int at(std::size_t i) const { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; }
  int c() const { return at(p); }
  bool done() const { return p >= input.size(); }
  bool digit() const { return !done() && ASCII_DIGIT.contains(static_cast<unsigned char>(c())); }
  bool hex_digit() const { return !done() && ASCII_HEX_DIGIT.contains(static_cast<unsigned char>(c())); }
};

struct HexPiece {
  unsigned value = 0;
  int length = 0;  // digits read, at most 4
};

HexPiece read_hex_piece(Ipv6Reader& r) {
  HexPiece piece;
  while (piece.length < 4 && r.hex_digit()) {
    const int c = r.c() | 0x20;
    piece.value = piece.value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    ++r.p;
    ++piece.length;
  }
  return piece;
}

// One decimal part of an embedded IPv4 address: no leading zero, at most 255.
std::optional<int> read_ipv4_number(Ipv6Reader& r) {
  if (!r.digit()) return std::nullopt;
  int number = -1;
  while (r.digit()) {
    const int d = r.c() - '0';
    if (number == 0) return std::nullopt;
    number = number == -1 ? d : number * 10 + d;
    if (number > 255) return std::nullopt;
    ++r.p;
  }
  return number;
}

// The IPv4 address that ends the input, into the pieces from piece_index on.
bool read_embedded_ipv4(Ipv6Reader& r, Ipv6Address& address, int& piece_index) {
  if (piece_index > 6) return false;
  int numbers_seen = 0;
  while (!r.done()) {
    if (numbers_seen > 0) {
      if (r.c() != '.' || numbers_seen >= 4) return false;
      ++r.p;
    }
    const auto number = read_ipv4_number(r);
    if (!number) return false;
    address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *number);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
  }
  return numbers_seen == 4;
}

// Moves the pieces after the "::" to the end, zeros in between.
void expand_compression(Ipv6Address& address, int compress, int piece_index) {
  int swaps = piece_index - compress;
  piece_index = 7;
  while (piece_index != 0 && swaps > 0) {
    std::swap(address[piece_index], address[compress + swaps - 1]);
    --piece_index;
    --swaps;
  }
}

}  // namespace

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  int piece_index = 0;
  int compress = -1;
  Ipv6Reader r{input};

  if (r.c() == ':') {
    if (r.at(1) != ':') return std::nullopt;
    r.p += 2;
    compress = ++piece_index;
  }
  while (!r.done()) {
    if (piece_index == 8) return std::nullopt;
    if (r.c() == ':') {
      if (compress != -1) return std::nullopt;
      ++r.p;
      compress = ++piece_index;
      continue;
    }
    const HexPiece piece = read_hex_piece(r);
    if (r.c() == '.') {
      if (piece.length == 0) return std::nullopt;
      r.p -= static_cast<std::size_t>(piece.length);
      if (!read_embedded_ipv4(r, address, piece_index)) return std::nullopt;
      break;
    }
    if (r.c() == ':') {
      ++r.p;
      if (r.done()) return std::nullopt;
    } else if (!r.done()) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(piece.value);
    ++piece_index;
  }
  if (compress != -1) {
    expand_compression(address, compress, piece_index);
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  out.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned part = (address >> shift) & 0xFF;
    if (part >= 100) out.push_back(static_cast<char>('0' + part / 100));
    if (part >= 10) out.push_back(static_cast<char>('0' + part / 10 % 10));
    out.push_back(static_cast<char>('0' + part % 10));
    if (shift) out.push_back('.');
  }
  return out;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // Compress the first longest run of two or more zero pieces.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(39);
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (v >> shift) & 15;
      if (digit || started || shift == 0) {
        out.push_back(HEX[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::optional<std::string> parse_host(std::string_view input, HostKind kind) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (kind == HostKind::Opaque) return parse_opaque_host(input);

  std::optional<std::string> ascii(std::in_place);
  if (!lower_plain_domain(input, *ascii)) {
    if (input.find('%') == std::string_view::npos) {
      ascii = support::is_valid_utf8(input) ? domain_to_ascii(input) : std::nullopt;
    } else {
      // UTF-8 decode without BOM: an ill-formed sequence would become U+FFFD,
      // which UTS #46 disallows, so it fails here directly.
      std::string decoded = detail::percent_decode_bytes(input);
      ascii = support::is_valid_utf8(decoded) ? domain_to_ascii(decoded) : std::nullopt;
    }
    if (!ascii || contains_forbidden_domain_code_point(*ascii)) return std::nullopt;
  }
  if (ascii->empty()) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii;
}

}  // namespace velmo::web
