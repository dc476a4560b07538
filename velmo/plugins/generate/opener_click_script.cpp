// Writes the URL opener's click script from its template: the template's one
// "@VELMO_OPENER_SCHEMES@" becomes the opener's schemes as the URL protocols
// the script compares ('http:', 'https:', ...). The build runs it
// (velmo/CMakeLists.txt), so the script ships with the list the native side
// uses and cannot be edited apart from it.
//
//   velmo_opener_click_script <template> <output>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "velmo/plugins/opener_schemes.h"

namespace {

constexpr std::string_view PLACEHOLDER = "@VELMO_OPENER_SCHEMES@";

// A scheme as the URL parser gives it: a lower-case letter, then lower-case
// letters, digits, '+', '-' or '.'. None of these needs escaping in a
// JavaScript string.
constexpr bool plain_scheme(std::string_view scheme) {
  if (scheme.empty() || scheme[0] < 'a' || scheme[0] > 'z') return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}
static_assert(!velmo::plugins::OPENER_SCHEMES.empty());
static_assert(std::all_of(velmo::plugins::OPENER_SCHEMES.begin(), velmo::plugins::OPENER_SCHEMES.end(), plain_scheme),
              "an opener scheme is not a lower-case URL scheme");

// 'http:', 'https:', ... as JavaScript text.
std::string protocols() {
  std::string out;
  for (const std::string_view scheme : velmo::plugins::OPENER_SCHEMES) {
    if (!out.empty()) out += ", ";
    out.append("'").append(scheme).append(":'");
  }
  return out;
}

int fail(const std::string& message) {
  std::cerr << "velmo_opener_click_script: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: velmo_opener_click_script <template> <output>");
  const std::string template_path = argv[1];
  const std::string output_path = argv[2];

  std::ifstream in(template_path, std::ios::binary);
  if (!in) return fail("cannot read " + template_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + template_path);

  const std::size_t at = text.find(PLACEHOLDER);
  if (at == std::string::npos || text.find(PLACEHOLDER, at + 1) != std::string::npos) {
    return fail(template_path + " must hold " + std::string(PLACEHOLDER) + " exactly once");
  }
  text.replace(at, PLACEHOLDER.size(), protocols());

  std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::remove(output_path.c_str());
    return fail("cannot write " + output_path);
  }
  return 0;
}
