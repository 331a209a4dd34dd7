// What a file without a known extension is served as, from its first bytes:
// every signature, the markup openings, text and binary.
#include "shell/assets/content_sniffing.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shell/assets/content_type.hpp"

namespace {

using namespace std::string_literals;

// The view points into `text` and owns nothing, so the string must outlive it; a temporary lasts
// until the end of the full expression, which is enough for the calls below. The length comes from
// size(), so NUL bytes count as content.
common::ByteView bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Case {
  // The cases use the s suffix because a plain literal converted to a string would stop at its
  // first NUL.
  std::string head;
  const char* type;  // null: no type from the content
};

// Takes a plain function pointer, so the same loop checks both the signature and the text sniffer.
void expectTypes(const std::vector<Case>& cases,
                 std::optional<std::string> (*sniff)(common::ByteView)) {
  for (const auto& c : cases) {
    // PrintToString escapes unprintable bytes, which keeps the trace of a binary head readable.
    SCOPED_TRACE(testing::PrintToString(c.head));
    const auto type = sniff(bytes(c.head));
    // A null type needs its own branch: comparing the optional with a null const char* would read
    // through that pointer.
    if (c.type == nullptr)
      EXPECT_EQ(type, std::nullopt);
    else
      EXPECT_EQ(type, c.type);
  }
}

TEST(ContentSniffingTest, EachSignatureNamesItsFormat) {
  // A signature counts only when complete and at its place: three bytes of "wOFF" fail, a space
  // before the PNG bytes fails, and RIFF with "WEBP" fails unless "VP" follows. Markup gets no
  // type here. The mp4 literal is split because the f of "ftyp" would otherwise be read as another
  // hex digit of \x18.
  expectTypes(
      {
          {"wOF2\0\1\0\0"s, "font/woff2"},
          {"wOFF\0\1\0\0"s, "font/woff"},
          {"\0\1\0\0\0\x0b"s, "font/ttf"},
          {"OTTO\0\x0b"s, "font/otf"},
          {"ttcf\0\1\0\0"s, "font/collection"},
          {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
          {"GIF87a\1\0"s, "image/gif"},
          {"GIF89a\1\0"s, "image/gif"},
          {"\xff\xd8\xff\xe0\0\x10JFIF"s, "image/jpeg"},
          {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
          {"\0\0\1\0\1\0\x10\x10"s, "image/x-icon"},
          {"BM\x36\0\0\0"s, "image/bmp"},
          {"%PDF-1.7\n"s, "application/pdf"},
          {"\0asm\1\0\0\0"s, "application/wasm"},
          {"PK\3\4\x14\0"s, "application/zip"},
          {"\x1f\x8b\x08\0"s, "application/gzip"},
          {"OggS\0\2\0\0"s, "application/ogg"},
          {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81"s, "video/webm"},
          {"\0\0\0\x18"
           "ftypmp42"s,
           "video/mp4"},
          // Too short for the signature, or the signature at the wrong place.
          {"wOF"s, nullptr},
          {"RIFF\x24\0\0\0WEBP"s, nullptr},
          {" \x89PNG\r\n\x1a\n"s, nullptr},
          {"<!doctype html>"s, nullptr},
          {""s, nullptr},
      },
      shell::contentTypeBySignature);
}

TEST(ContentSniffingTest, MarkupByItsOpeningTagThenTextOrBinary) {
  // HTML tags match in either case and after whitespace, but need a space or > behind the name, so
  // "<br>" is HTML and "<br/>" is plain text. The XML opening may follow whitespace but must be
  // lower case, and the PostScript one must be at the very start. Otherwise control bytes decide:
  // tab, line feed, form feed, return and escape are text, while NUL, 0x0b and 0x1f are not. High
  // bytes need not be valid UTF-8, and a leading byte-order mark makes even a head with NULs text.
  expectTypes(
      {
          {"<!DOCTYPE html><html><body>x</body></html>"s, "text/html"},
          {"<!doctype HTML>"s, "text/html"},
          {"\t\n\f\r <html lang=\"en\">"s, "text/html"},
          {"<HEAD>"s, "text/html"},
          {"<script>1</script>"s, "text/html"},
          {"<iframe src=x>"s, "text/html"},
          {"<h1>title</h1>"s, "text/html"},
          {"<div>"s, "text/html"},
          {"<font size=2>"s, "text/html"},
          {"<table>"s, "text/html"},
          {"<a href=x>"s, "text/html"},
          {"<style>"s, "text/html"},
          {"<title>"s, "text/html"},
          {"<b>bold</b>"s, "text/html"},
          {"<body>"s, "text/html"},
          {"<br>"s, "text/html"},
          {"<p>sub</p>"s, "text/html"},
          {"<!-- note -->"s, "text/html"},
          // An opening must end the tag's name: these are other names.
          {"<html5>"s, "text/plain"},
          {"<pre>"s, "text/plain"},
          {"<abbr>"s, "text/plain"},
          {"<br/>"s, "text/plain"},
          {"<html"s, "text/plain"},
          {"<?xml version=\"1.0\"?><svg/>"s, "text/xml"},
          {"  <?xml version=\"1.0\"?>"s, "text/xml"},
          {"<?XML version=\"1.0\"?>"s, "text/plain"},
          {"%!PS-Adobe-3.0\n"s, "application/postscript"},
          {" %!PS-Adobe-3.0\n"s, "text/plain"},
          // Byte-order marks, whatever follows them.
          {"\xfe\xff\0h\0i"s, "text/plain"},
          {"\xff\xfeh\0i\0"s, "text/plain"},
          {"\xef\xbb\xbfhello"s, "text/plain"},
          {"hello world\n"s, "text/plain"},
          {"tab\tfeed\fescape\x1b[0m\r\n"s, "text/plain"},
          {"caf\xc3\xa9 pr\xfc"
           "fung"s,
           "text/plain"},
          {"text with a NUL\0"s, nullptr},
          {"\x01\x02\x03\xfe\xff"s, nullptr},
          {"vertical\x0btab"s, nullptr},
          {"unit\x1fseparator"s, nullptr},
          {""s, nullptr},
      },
      shell::contentTypeOfText);
}

TEST(ContentSniffingTest, OnlyTheFirstBytesAreRead) {
  // The NUL sits just past the bytes that are read, so the content still counts as text.
  const std::string textThenBinary = std::string(shell::kSniffLength, 'a') + '\0';
  EXPECT_EQ(shell::detectContentType("notes", bytes(textThenBinary)), "text/plain");
  // One byte earlier, the NUL is the last byte read and turns the verdict to binary. The two cases
  // together pin the limit exactly.
  const std::string binaryLast = std::string(shell::kSniffLength - 1, 'a') + '\0';
  EXPECT_EQ(shell::detectContentType("notes", bytes(binaryLast)), "application/octet-stream");
  // Empty content has no type of its own, as both sniffers show above, so the general binary type
  // is the fallback.
  EXPECT_EQ(shell::detectContentType("empty", bytes("")), "application/octet-stream");
  // The extension settles it before the content is read.
  EXPECT_EQ(shell::detectContentType("page.css", bytes("<html>")), "text/css; charset=utf-8");
}

}  // namespace
