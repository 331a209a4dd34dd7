/*
 * Cuts filter text at semicolons in one pass, checking each trimmed piece against those already
 * kept.
 */
#include "shell/core/file_patterns.hpp"

#include <algorithm>

namespace shell {
namespace {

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
    // For the last piece end is npos, and substr then takes all that is left.
    const auto piece = trimBlanks(patterns.substr(0, end));
    // Case counts here: "*.zip; *.ZIP;*.zip;" yields "*.zip" and "*.ZIP".
    if (!piece.empty() && std::ranges::find(result, piece) == result.end()) {
      result.emplace_back(piece);
    }
    if (end == std::string_view::npos)
      break;
    patterns.remove_prefix(end + 1);
  }
  return result;
}

}  // namespace shell
