#include "shell/glib/any_case_pattern.hpp"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace shell::glib {
namespace {

void appendChar(std::string& out, gunichar c) {
  char bytes[6];
  out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
}

// The other cases of a letter, without the letter itself.
std::vector<gunichar> otherCases(gunichar c) {
  std::vector<gunichar> cases;
  for (gunichar other : {g_unichar_tolower(c), g_unichar_toupper(c), g_unichar_totitle(c)}) {
    if (other != c && std::ranges::find(cases, other) == cases.end())
      cases.push_back(other);
  }
  return cases;
}

// Reads one character of a pattern; 0 at its end or at bytes that are not
// UTF-8.
gunichar nextChar(std::string_view& text) {
  if (text.empty())
    return 0;
  const gunichar c = g_utf8_get_char_validated(text.data(), gssize(text.size()));
  if (c == gunichar(-1) || c == gunichar(-2))
    return 0;
  text.remove_prefix(std::size_t(g_utf8_next_char(text.data()) - text.data()));
  return c;
}

// A bracket expression after its "[", up to and with its "]", with the other
// cases of its letters and letter ranges added; nothing when it is not
// closed, so the caller keeps the "[" as it was.
std::optional<std::string> anyCaseBracket(std::string_view& text) {
  std::string_view rest = text;
  std::string out = "[";
  if (!rest.empty() && (rest.front() == '!' || rest.front() == '^')) {
    out += rest.front();
    rest.remove_prefix(1);
  }
  std::string added;
  for (bool first = true;; first = false) {
    if (!rest.empty() && rest.front() == ']' && !first) {
      rest.remove_prefix(1);
      text = rest;
      return out + added + "]";
    }
    const bool escaped = !rest.empty() && rest.front() == '\\';
    if (escaped)
      rest.remove_prefix(1);
    const gunichar start = nextChar(rest);
    if (start == 0)
      return std::nullopt;
    if (escaped)
      out += '\\';
    appendChar(out, start);
    if (rest.size() >= 2 && rest.front() == '-' && rest[1] != ']') {
      rest.remove_prefix(1);
      const gunichar end = nextChar(rest);
      if (end == 0)
        return std::nullopt;
      out += '-';
      appendChar(out, end);
      // a-z gains A-Z; a range whose ends are no pair of one case gains
      // nothing, as guessing its other case could widen it.
      const gunichar upperStart = g_unichar_toupper(start), upperEnd = g_unichar_toupper(end);
      const gunichar lowerStart = g_unichar_tolower(start), lowerEnd = g_unichar_tolower(end);
      for (auto [from, to] : {std::pair{upperStart, upperEnd}, std::pair{lowerStart, lowerEnd}}) {
        if ((from != start || to != end) && to - from == end - start) {
          appendChar(added, from);
          added += '-';
          appendChar(added, to);
        }
      }
      continue;
    }
    for (gunichar other : otherCases(start))
      appendChar(added, other);
  }
}

}  // namespace

std::string anyCasePattern(std::string_view pattern) {
  std::string out;
  while (!pattern.empty()) {
    const char byte = pattern.front();
    if (byte == '[') {
      std::string_view rest = pattern.substr(1);
      if (auto bracket = anyCaseBracket(rest)) {
        out += *bracket;
        pattern = rest;
        continue;
      }
    }
    std::string_view rest = pattern;
    const bool escaped = byte == '\\' && rest.size() > 1;
    if (escaped)
      rest.remove_prefix(1);
    const gunichar c = nextChar(rest);
    if (c == 0) {
      out += byte;  // not UTF-8: kept as it is
      pattern.remove_prefix(1);
      continue;
    }
    const auto cases = otherCases(c);
    if (cases.empty()) {
      out.append(pattern.data(), std::size_t(rest.data() - pattern.data()));
    } else {
      out += '[';
      appendChar(out, c);
      for (gunichar other : cases)
        appendChar(out, other);
      out += ']';
    }
    pattern = rest;
  }
  return out;
}

}  // namespace shell::glib
