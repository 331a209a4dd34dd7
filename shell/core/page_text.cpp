/*
 * Turns byte strings into text the page can hold, and back. The way back checks itself by escaping
 * its result again, so a change to the escaped form on one side must be matched on the other.
 */
#include "shell/core/page_text.hpp"

#include <charconv>
#include <optional>

#include "common/terminal_text.hpp"

namespace shell {
namespace {

bool goesAsItIs(std::string_view bytes) {
  return bytes.find('\0') == std::string_view::npos && common::escapeInvalidUtf8(bytes) == bytes;
}

// The byte that the "\xNN" at the start of `text` stands for.
std::optional<char> escapedByte(std::string_view text) {
  if (text.size() < 4 || !text.starts_with("\\x"))
    return std::nullopt;
  unsigned value = 0;
  const char* end = text.data() + 4;
  // Both digits must be read: for \x4g the parse stops at g, short of the end, and the text is
  // refused.
  if (std::from_chars(text.data() + 2, end, value, 16).ptr != end)
    return std::nullopt;
  return static_cast<char>(value);
}

// The bytes of an escaped form without its mark, or nothing when `text` has
// a backslash that starts neither \\ nor \xNN.
std::optional<std::string> unescape(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
    } else if (text.substr(i, 2) == "\\\\") {
      bytes += '\\';
      ++i;
    } else if (const auto byte = escapedByte(text.substr(i))) {
      bytes += *byte;
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

nlohmann::json withPageTexts(const nlohmann::json& value) {
  if (value.is_string())
    return toPageText(value.get_ref<const std::string&>());
  if (!value.is_structured())
    return value;
  nlohmann::json result = value;
  // Only values are converted; an object's keys stay as they are.
  for (auto& element : result)
    element = withPageTexts(element);
  return result;
}

}  // namespace

std::string toPageText(std::string_view bytes) {
  if (goesAsItIs(bytes))
    return std::string(bytes);
  std::string escaped;
  escaped.reserve(bytes.size() + 8);
  for (const char byte : bytes) {
    if (byte == '\\')
      escaped += "\\\\";
    else if (byte == '\0')
      escaped += "\\x00";
    else
      escaped += byte;
  }
  // Backslashes were doubled before this call, so the ones it adds stay single and unescape can
  // tell the two apart.
  std::string text = common::escapeInvalidUtf8(escaped);
  text += '\0';
  return text;
}

std::string fromPageText(std::string_view text) {
  if (!text.ends_with('\0'))
    return std::string(text);
  auto bytes = unescape(text.substr(0, text.size() - 1));
  // A \x41 before the closing NUL unescapes to A, but A goes out as it is, so the comparison fails
  // and the text is kept.
  if (!bytes || toPageText(*bytes) != text)
    return std::string(text);
  return std::move(*bytes);
}

std::string toPageJson(const nlohmann::json& value) {
  return withPageTexts(value).dump();
}

}  // namespace shell
