/*
 * Names a file's content type by asking one source after another and stopping at the first answer.
 * detectContentType looks at the extension, then compares magic bytes, then asks GIO, and falls
 * back to a generic binary type. The extension wins even when the content disagrees with it.
 * ContentTypeCache puts a mutex-guarded map in front, keyed by path alone, so a path must keep
 * standing for the same data while the cache lives.
 */
#include "shell/assets/content_type.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace shell {
namespace {

constexpr std::size_t kSniffLength = 512;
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

struct Signature {
  std::size_t offset;
  // The table writes these as sv literals, which carry their length; a conversion from a plain C
  // string would stop at the NUL bytes several of them contain.
  std::string_view bytes;
  std::string_view type;
};

using namespace std::string_view_literals;

// Checked in order; each one is specific enough that no text file matches.
constexpr std::array kSignatures{
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "\x00\x01\x00\x00"sv, "font/ttf"},
    Signature{0, "OTTO"sv, "font/otf"},
    Signature{0, "ttcf"sv, "font/collection"},
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{0, "\xff\xd8\xff"sv, "image/jpeg"},
    Signature{8, "WEBPVP"sv, "image/webp"},
    Signature{0, "\x00\x00\x01\x00"sv, "image/x-icon"},
    Signature{0, "BM"sv, "image/bmp"},
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0,
              "\x00"
              "asm"sv,
              "application/wasm"},
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "\x1f\x8b\x08"sv, "application/gzip"},
    Signature{0, "OggS\x00"sv, "application/ogg"},
    Signature{0, "\x1a\x45\xdf\xa3"sv, "video/webm"},
    Signature{4, "ftyp"sv, "video/mp4"},
};

bool hasBytesAt(common::ByteView data, std::size_t offset, std::string_view bytes) {
  // Keeps the comparison below inside the data: "ftyp" at offset 4 needs at least 8 bytes, and a
  // shorter head is simply no match.
  if (data.size() < offset + bytes.size()) {
    return false;
  }
  // The cast matters where char is signed: 0x89 would otherwise be a negative number and never
  // equal the byte 137.
  return std::equal(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // tolower is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// GIO's shared MIME database reads the content (its magic rules, text or
// binary); the file name is left out so this stays a content sniff.
std::optional<std::string> guessWithGio(common::ByteView head) {
  gboolean uncertain = FALSE;
  // GIO returns newly allocated text that the caller must free with g_free, so both results are
  // owned by GText and released on every return.
  GText guessed(g_content_type_guess(nullptr, head.data(), head.size(), &uncertain));
  if (!guessed) {
    return std::nullopt;
  }
  // A GIO content type is platform-specific and need not be a MIME type, so it is converted before
  // use.
  GText mime(g_content_type_get_mime_type(guessed.get()));
  if (!mime) {
    return std::nullopt;
  }
  std::string_view type = mime.get();
  // GIO's answer for empty data says nothing useful to a client, so an empty file ends up with the
  // default type.
  if (type == "application/x-zerosize" || type.empty()) {
    return std::nullopt;
  }
  return std::string(type);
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

std::optional<std::string> contentTypeBySignature(common::ByteView head) {
  for (const auto& signature : kSignatures) {
    if (hasBytesAt(head, signature.offset, signature.bytes)) {
      return std::string(signature.type);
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
  if (auto type = guessWithGio(head)) {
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
