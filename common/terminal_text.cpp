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

void appendHex(std::string& out, unsigned char byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80;   // the bounds of the second byte, which rule out
  unsigned char high = 0xbf;  // the overlong and out-of-range forms
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : 0x80;
    high = lead == 0xed ? 0x9f : 0xbf;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = lead == 0xf0 ? 0x90 : 0x80;
    high = lead == 0xf4 ? 0x8f : 0xbf;
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xbf) {
      return 0;
    }
  }
  return length;
}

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
      continue;
    }
    if (byte < 0x80) {
      out += static_cast<char>(byte);
      continue;
    }
    const std::size_t length = utf8SequenceLength(text.substr(i));
    if (length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080 to U+009F: terminals in UTF-8 mode may take these as controls.
      appendOctal(out, byte);
      appendOctal(out, static_cast<unsigned char>(text[++i]));
    } else if (length > 0) {
      out.append(text.substr(i, length));
      i += length - 1;
    } else if (byte <= 0x9f) {
      // A byte of no character: a terminal not in UTF-8 mode takes 0x80 to
      // 0x9f as the 8-bit controls (0x9b is a one-byte CSI).
      appendHex(out, byte);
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

void writeMessage(int fd, std::string_view message) {
  writeAll(fd, escapeControlCharacters(message) + '\n');
}

}  // namespace common
