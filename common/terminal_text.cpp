#include "common/terminal_text.hpp"

#include <unistd.h>

#include "common/output.hpp"

namespace common {
namespace {

void appendOctal(std::string& out, unsigned char byte) {
  out += '\\';
  out += static_cast<char>('0' + (byte >> 6));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\v':
        out += "\\v";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case 0x7f:
        out += "\\x7f";
        continue;
      default:
        break;
    }
    if (byte < 0x20) {
      appendOctal(out, byte);
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080 to U+009F: terminals in UTF-8 mode may take these as controls
      // (0x9b is a one-byte CSI).
      appendOctal(out, byte);
      appendOctal(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

std::string lineForStream(std::string_view line, bool toTerminal) {
  if (!toTerminal) {
    return std::string(line);
  }
  const bool ended = line.ends_with('\n');
  if (ended) {
    line.remove_suffix(1);
  }
  std::string out = escapeControlCharacters(line);
  if (ended) {
    out += '\n';
  }
  return out;
}

void writeLine(int fd, std::string_view line) {
  writeAll(fd, lineForStream(line, ::isatty(fd) == 1));
}

}  // namespace common
