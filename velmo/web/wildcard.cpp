/*
 * Compiles wildcard label patterns into a flat list of elements and tests whole labels against
 * them. compile splits the source into code points, folds '**' into one element and parses bracket
 * sets into inclusive ranges. It fails on an unclosed set or a reversed range. matches splits the
 * label the same way and keeps a table of reachable text positions, updated once per element, so
 * it never backtracks.
 */
#include "velmo/web/wildcard.h"

#include <algorithm>

#include "velmo/web/url_pattern_internal.h"

namespace velmo::web {

namespace {

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    pos = url_pattern_detail::decode_code_point(text, pos, cp);
    out.push_back(cp);
  }
  return out;
}

}  // namespace

Result<WildcardPattern> WildcardPattern::compile(std::string_view source) {
  const std::vector<char32_t> cps = code_points(source);
  std::vector<Element> elements;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    Element element;
    switch (cps[i]) {
      case '*':
        // '**' becomes one element and a third '*' starts a new AnyRun, so '***' is read as '**'
        // then '*'.
        if (i + 1 < cps.size() && cps[i + 1] == '*') {
          element.kind = Kind::AnyRunAcrossSlash;
          ++i;
        } else {
          element.kind = Kind::AnyRun;
        }
        break;
      case '?':
        element.kind = Kind::AnyOne;
        break;
      case '[': {
        element.kind = Kind::Set;
        std::size_t j = i + 1;
        if (j < cps.size() && (cps[j] == '!' || cps[j] == '^')) {
          element.negated = true;
          ++j;
        }
        bool closed = false;
        // The first member is taken before any ']' check, so '[]]' is a set holding ']', while
        // '[]' never closes and is an error.
        for (bool first = true; j < cps.size(); first = false) {
          if (cps[j] == ']' && !first) {
            closed = true;
            break;
          }
          const char32_t from = cps[j];
          char32_t to = from;
          // A '-' followed by ']' is not a range: '[a-]' holds 'a' and '-'.
          if (j + 2 < cps.size() && cps[j + 1] == '-' && cps[j + 2] != ']') {
            to = cps[j + 2];
            if (to < from) return Error{"range out of order in label pattern '" + std::string(source) + "'"};
            j += 3;
          } else {
            ++j;
          }
          element.ranges.emplace_back(from, to);
        }
        if (!closed) return Error{"unclosed '[' in label pattern '" + std::string(source) + "'"};
        // i lands on the closing ']', and the loop's ++i steps past it.
        i = j;
        break;
      }
      default:
        element.literal = cps[i];
        break;
    }
    elements.push_back(std::move(element));
  }
  return WildcardPattern(std::string(source), std::move(elements));
}

bool WildcardPattern::matches(std::string_view label) const {
  const std::vector<char32_t> text = code_points(label);
  // reachable[i]: the elements so far can match text[0, i). One pass per
  // element, so the work is bounded by elements x characters.
  std::vector<char> reachable(text.size() + 1, 0);
  std::vector<char> next(text.size() + 1, 0);
  reachable[0] = 1;
  for (const Element& element : elements_) {
    // After the swap, next holds the previous table, and the single-character case writes only
    // from reachable positions, so old marks must be cleared.
    std::fill(next.begin(), next.end(), 0);
    switch (element.kind) {
      case Kind::AnyRunAcrossSlash: {
        bool any = false;
        for (std::size_t i = 0; i <= text.size(); ++i) {
          // Running OR: end i is reachable if any start at or before i is.
          any = any || reachable[i];
          next[i] = any;
        }
        break;
      }
      case Kind::AnyRun: {
        bool any = false;
        for (std::size_t i = 0; i <= text.size(); ++i) {
          any = any || reachable[i];
          next[i] = any;
          // A run never contains '/': for 'a*' on 'a/b', next[2] and next[3] stay 0.
          if (i < text.size() && text[i] == '/') any = false;
        }
        break;
      }
      default:
        for (std::size_t i = 0; i < text.size(); ++i) {
          if (!reachable[i]) continue;
          const char32_t c = text[i];
          bool ok = false;
          if (element.kind == Kind::Literal) {
            ok = c == element.literal;
          } else if (element.kind == Kind::AnyOne) {
            ok = c != '/';
          } else {
            const bool in_set = std::any_of(element.ranges.begin(), element.ranges.end(),
                                            [&](const auto& r) { return c >= r.first && c <= r.second; });
            // Negation flips the membership test, so '[!a-c]' accepts 'd' and even '/', but not
            // 'b'.
            ok = in_set != element.negated;
          }
          // next[0] is never set here, so an empty label fails once such an element appears.
          next[i + 1] = ok;
        }
        break;
    }
    reachable.swap(next);
  }
  return reachable[text.size()] != 0;
}

}  // namespace velmo::web
