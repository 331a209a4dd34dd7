#include "shell/gtk/file_patterns.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace shell::gtk {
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

std::string_view trimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> splitPatterns(std::string_view patterns) {
  std::vector<std::string> result;
  while (true) {
    const auto end = patterns.find(';');
    const auto piece = trimBlanks(patterns.substr(0, end));
    if (!piece.empty() && std::ranges::find(result, piece) == result.end()) {
      result.emplace_back(piece);
    }
    if (end == std::string_view::npos)
      break;
    patterns.remove_prefix(end + 1);
  }
  return result;
}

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

GObjectPtr<GtkFileFilter> newFileFilter(const FileFilter& entry) {
  const auto patterns = splitPatterns(entry.pattern);
  if (patterns.empty())
    return nullptr;
  GObjectPtr<GtkFileFilter> filter(GTK_FILE_FILTER(g_object_ref_sink(gtk_file_filter_new())));
  gtk_file_filter_set_name(filter.get(), entry.displayName.c_str());
  for (const auto& pattern : patterns)
    gtk_file_filter_add_pattern(filter.get(), anyCasePattern(pattern).c_str());
  return filter;
}

}  // namespace shell::gtk
