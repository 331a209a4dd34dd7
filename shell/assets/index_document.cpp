/*
 * Inserts script tags into an HTML text by a light scan for tags, without a full parse. Each
 * candidate tag is tried in turn, head, html, then doctype, and the text is split just past the
 * first one found. The rest of the document is copied unchanged.
 */
#include "shell/assets/index_document.hpp"

#include <cctype>
#include <optional>

namespace shell {
namespace {

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
  // Needs at <= text.size(), or the subtraction wraps. The prefix must be lower case, as only the
  // text is lowered.
  if (text.size() - at < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) {
      return false;
    }
  }
  return true;
}

bool endsTagName(char c) {
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Index just past the '>' that closes the tag opened at `at`, skipping '>'
// inside quoted attribute values.
std::optional<std::size_t> tagEnd(std::string_view text, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    char c = text[i];
    if (quote != 0) {
      quote = c == quote ? 0 : quote;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      // In <head title="a>b"> the first '>' is inside quotes, so the second one ends the tag.
      return i + 1;
    }
  }
  return std::nullopt;
}

// Where to insert for the first tag named `name` ("head", "html" or
// "!doctype"), outside comments.
std::optional<std::size_t> afterFirstTag(std::string_view text, std::string_view name) {
  for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    if (text.compare(i, 4, "<!--") == 0) {
      std::size_t close = text.find("-->", i + 4);
      if (close == std::string_view::npos) {
        return std::nullopt;
      }
      // Now at the '>' of "-->", so the next search starts just past the comment.
      i = close + 2;
      continue;
    }
    std::size_t nameEnd = i + 1 + name.size();
    // The character after the name must end it, or "<header>" would pass for "<head".
    if (startsWithNoCase(text, i + 1, name) && nameEnd < text.size() &&
        endsTagName(text[nameEnd])) {
      return tagEnd(text, i);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string insertHeadScripts(std::string_view document, const std::vector<std::string>& paths) {
  std::string scripts;
  for (const std::string& path : paths) {
    scripts += "<script src=\"" + path + "\"></script>";
  }
  std::optional<std::size_t> at = afterFirstTag(document, "head");
  if (!at) {
    at = afterFirstTag(document, "html");
  }
  if (!at) {
    at = afterFirstTag(document, "!doctype");
  }
  // With no usable tag the position is 0 and the scripts lead the document.
  std::string result(document.substr(0, at.value_or(0)));
  result += scripts;
  result += document.substr(at.value_or(0));
  return result;
}

}  // namespace shell
