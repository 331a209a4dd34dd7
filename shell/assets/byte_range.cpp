/*
 * Works out which bytes of a body a Range header selects. The text is peeled from the outside in:
 * unit, comma and dash, then the two numbers. Text that does not parse gives the whole body, while
 * a well-formed range that covers no byte is unsatisfiable.
 */
#include "shell/assets/byte_range.hpp"

#include <charconv>
#include <optional>

namespace shell {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<std::size_t> parseNumber(std::string_view text) {
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so the end must be reached for "12x" to be refused;
  // signs and overflow fail too.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

RangeChoice partial(std::size_t first, std::size_t last) {
  return {RangeChoice::Kind::Partial, first, last - first + 1};
}

}  // namespace

RangeChoice chooseRange(std::string_view header, std::size_t size) {
  const RangeChoice whole{};
  const RangeChoice unsatisfiable{RangeChoice::Kind::Unsatisfiable, 0, 0};
  header = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) {
    return whole;
  }
  std::string_view spec = trim(header.substr(kUnit.size()));
  std::size_t dash = spec.find('-');
  if (spec.find(',') != std::string_view::npos || dash == std::string_view::npos) {
    return whole;
  }
  std::string_view firstText = trim(spec.substr(0, dash));
  std::string_view lastText = trim(spec.substr(dash + 1));
  if (firstText.empty()) {
    // "bytes=-n": the last n bytes.
    auto suffix = parseNumber(lastText);
    if (!suffix) {
      return whole;
    }
    if (*suffix == 0 || size == 0) {
      return unsatisfiable;
    }
    // With size 100, "-30" gives first 70 and length 30; "-500" is cut to 100 bytes from 0.
    std::size_t length = *suffix < size ? *suffix : size;
    return partial(size - length, size - 1);
  }
  auto first = parseNumber(firstText);
  if (!first) {
    return whole;
  }
  std::size_t last = size == 0 ? 0 : size - 1;
  if (!lastText.empty()) {
    auto parsedLast = parseNumber(lastText);
    // Compared before clamping: with size 100, "200-150" is malformed, but "200-300" is
    // unsatisfiable.
    if (!parsedLast || *parsedLast < *first) {
      return whole;
    }
    // With size 100, "90-200" ends at 99, so length is 10.
    last = *parsedLast < last ? *parsedLast : last;
  }
  if (*first >= size) {
    return unsatisfiable;
  }
  return partial(*first, last);
}

}  // namespace shell
