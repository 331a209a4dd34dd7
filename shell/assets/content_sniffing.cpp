#include "shell/assets/content_sniffing.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace shell {
namespace {

using namespace std::string_view_literals;

struct Signature {
  std::size_t offset;
  std::string_view bytes;
  std::string_view type;
};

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

// The openings by which browsers take an unknown file for HTML, in any case
// and followed by a space or ">".
constexpr std::array kHtmlOpenings{
    "<!DOCTYPE HTML"sv,
    "<HTML"sv,
    "<HEAD"sv,
    "<SCRIPT"sv,
    "<IFRAME"sv,
    "<H1"sv,
    "<DIV"sv,
    "<FONT"sv,
    "<TABLE"sv,
    "<A"sv,
    "<STYLE"sv,
    "<TITLE"sv,
    "<B"sv,
    "<BODY"sv,
    "<BR"sv,
    "<P"sv,
    "<!--"sv,
};

// Byte-order marks: UTF-16 big- and little-endian, UTF-8.
constexpr std::array kByteOrderMarks{"\xfe\xff"sv, "\xff\xfe"sv, "\xef\xbb\xbf"sv};

bool hasBytesAt(common::ByteView data, std::size_t offset, std::string_view bytes) {
  if (data.size() < offset + bytes.size()) {
    return false;
  }
  return std::equal(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::uint8_t upperCase(std::uint8_t byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<std::uint8_t>(byte - ('a' - 'A')) : byte;
}

bool opensWith(common::ByteView data, std::string_view opening) {
  if (data.size() <= opening.size()) {
    return false;
  }
  for (std::size_t i = 0; i < opening.size(); ++i) {
    if (upperCase(data[i]) != static_cast<std::uint8_t>(opening[i])) {
      return false;
    }
  }
  const std::uint8_t next = data[opening.size()];
  return next == ' ' || next == '>';
}

bool isLeadingSpace(std::uint8_t byte) {
  return byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' ';
}

// Control characters that no text holds; tab, line feed, form feed,
// carriage return and escape are text.
bool isBinaryByte(std::uint8_t byte) {
  return byte <= 0x08 || byte == 0x0b || (byte >= 0x0e && byte <= 0x1a) ||
         (byte >= 0x1c && byte <= 0x1f);
}

}  // namespace

std::optional<std::string> contentTypeBySignature(common::ByteView head) {
  for (const auto& signature : kSignatures) {
    if (hasBytesAt(head, signature.offset, signature.bytes)) {
      return std::string(signature.type);
    }
  }
  return std::nullopt;
}

std::optional<std::string> contentTypeOfText(common::ByteView head) {
  if (head.empty()) {
    return std::nullopt;
  }
  const auto start = std::ranges::find_if_not(head, isLeadingSpace);
  const common::ByteView markup = head.subspan(static_cast<std::size_t>(start - head.begin()));
  for (const std::string_view opening : kHtmlOpenings) {
    if (opensWith(markup, opening)) {
      return "text/html";
    }
  }
  if (hasBytesAt(markup, 0, "<?xml")) {
    return "text/xml";
  }
  if (hasBytesAt(head, 0, "%!PS-Adobe-")) {
    return "application/postscript";
  }
  for (const std::string_view mark : kByteOrderMarks) {
    if (hasBytesAt(head, 0, mark)) {
      return "text/plain";
    }
  }
  if (std::ranges::any_of(head, isBinaryByte)) {
    return std::nullopt;
  }
  return "text/plain";
}

}  // namespace shell
