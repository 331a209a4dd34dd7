/*
 * Turns a raw request path into a relative one in three ordered steps. The query is cut before
 * decoding, so an encoded "%3F" stays part of the name. Decoding comes before cleaning, so
 * "%2e%2e" is resolved like ".." and "%2F" separates parts.
 */
#include "shell/assets/request_path.hpp"

#include <vector>

namespace shell {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

common::Result<std::string> percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must be present: "%4" at the end of the text is malformed.
      int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        return common::fail("malformed escape in request path");
      }
      c = static_cast<char>(high * 16 + low);
      // Skips the digits, so decoding happens once: "%2541" becomes "%41", not "A".
      i += 2;
    }
    if (c == '\0') {
      return common::fail("nul byte in request path");
    }
    decoded.push_back(c);
  }
  return decoded;
}

std::string cleanLexically(std::string_view path) {
  // Views into the path, joined into a new string before returning. "/a/./b/../c/" leaves a and c,
  // giving "a/c".
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string clean;
  for (std::string_view part : parts) {
    if (!clean.empty()) {
      clean.push_back('/');
    }
    clean.append(part);
  }
  return clean;
}

}  // namespace

common::Result<RequestPath> parseRequestPath(std::string_view requested) {
  requested = requested.substr(0, requested.find_first_of("?#"));
  auto decoded = percentDecode(requested);
  if (!decoded) {
    return std::unexpected(decoded.error());
  }
  RequestPath result;
  // Read from the decoded text because cleaning drops the final slash; "/" alone does not count.
  result.trailingSlash = decoded->size() > 1 && decoded->ends_with('/');
  result.clean = cleanLexically(*decoded);
  return result;
}

}  // namespace shell
