#include "shell/assets/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "shell/assets/content_sniffing.hpp"

namespace shell {
namespace {

constexpr std::string_view kDefaultType = "application/octet-stream";

struct ExtensionType {
  // Stored in lower case without the dot, since the lookup lowers the file's extension and
  // compares for equality.
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kExtensionTypes{
    ExtensionType{"html", "text/html; charset=utf-8"},
    ExtensionType{"htm", "text/html; charset=utf-8"},
    ExtensionType{"js", "text/javascript; charset=utf-8"},
    ExtensionType{"mjs", "text/javascript; charset=utf-8"},
    ExtensionType{"css", "text/css; charset=utf-8"},
    ExtensionType{"json", "application/json"},
    ExtensionType{"map", "application/json"},
    ExtensionType{"txt", "text/plain; charset=utf-8"},
    ExtensionType{"svg", "image/svg+xml"},
    ExtensionType{"png", "image/png"},
    ExtensionType{"jpg", "image/jpeg"},
    ExtensionType{"jpeg", "image/jpeg"},
    ExtensionType{"gif", "image/gif"},
    ExtensionType{"webp", "image/webp"},
    ExtensionType{"avif", "image/avif"},
    ExtensionType{"ico", "image/vnd.microsoft.icon"},
    ExtensionType{"woff2", "font/woff2"},
    ExtensionType{"woff", "font/woff"},
    ExtensionType{"ttf", "font/ttf"},
    ExtensionType{"otf", "font/otf"},
    ExtensionType{"wasm", "application/wasm"},
};

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // tolower is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

}  // namespace

std::optional<std::string> contentTypeByExtension(std::string_view fileName) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name. Cutting
  // the directories first stops "v1.2/readme" from having the extension "2/readme".
  std::string_view base = fileName.substr(fileName.rfind('/') + 1);
  std::size_t dot = base.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".html" gives no answer, while
  // "app.min.JS" is looked up as "js".
  if (dot == std::string_view::npos || dot == 0) {
    return std::nullopt;
  }
  std::string extension = lowerCase(base.substr(dot + 1));
  for (const auto& entry : kExtensionTypes) {
    if (entry.extension == extension) {
      return std::string(entry.type);
    }
  }
  return std::nullopt;
}

std::string detectContentType(std::string_view fileName, common::ByteView data) {
  if (auto type = contentTypeByExtension(fileName)) {
    return *type;
  }
  common::ByteView head = data.first(std::min(data.size(), kSniffLength));
  if (auto type = contentTypeBySignature(head)) {
    return *type;
  }
  if (auto type = contentTypeOfText(head)) {
    return *type;
  }
  return std::string(kDefaultType);
}

std::string ContentTypeCache::typeOf(std::string_view path, common::ByteView data) {
  {
    std::lock_guard lock(mutex_);
    // The map's transparent comparator lets the view be looked up without building a string. On a
    // hit the data is not read.
    if (auto found = types_.find(path); found != types_.end()) {
      return found->second;
    }
  }
  // Detected outside the lock: two first requests for one file may both
  // sniff it, and both get the same answer.
  std::string type = detectContentType(path, data);
  std::lock_guard lock(mutex_);
  // If another thread stored this path meanwhile, try_emplace keeps that entry and returns it. The
  // result is copied out while the lock is still held.
  return types_.try_emplace(std::string(path), std::move(type)).first->second;
}

}  // namespace shell
