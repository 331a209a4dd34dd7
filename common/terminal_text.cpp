#include "common/terminal_text.hpp"

#include <unistd.h>

#include <cstring>

#include "common/output.hpp"

namespace common {
namespace {

// Where escaped text goes: a string, or a descriptor through a buffer on
// the stack, so that a message can be written when no memory is left.
class StringSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void put(std::string_view bytes) { out_.append(bytes); }

 private:
  std::string& out_;
};

class DescriptorSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  DescriptorSink(const DescriptorSink&) = delete;
  DescriptorSink& operator=(const DescriptorSink&) = delete;
  ~DescriptorSink() { flush(); }
  void put(std::string_view bytes) {
    if (bytes.size() > sizeof buffer_ - used_) {
      flush();
    }
    if (bytes.size() > sizeof buffer_) {
      writeAll(fd_, bytes);
      return;
    }
    std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  void flush() {
    writeAll(fd_, {buffer_, used_});
    used_ = 0;
  }

 private:
  int fd_;
  char buffer_[512];
  std::size_t used_ = 0;
};

template <class Sink>
void putOctal(Sink& out, unsigned char byte) {
  const char escaped[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                          static_cast<char>('0' + ((byte >> 3) & 7)),
                          static_cast<char>('0' + (byte & 7))};
  out.put({escaped, sizeof escaped});
}

template <class Sink>
void putHex(Sink& out, unsigned char byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  const char escaped[] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]};
  out.put({escaped, sizeof escaped});
}

// The C-style escape of a byte that has one of its own, or "".
std::string_view namedEscape(unsigned char byte) {
  switch (byte) {
    case '\\':
      return "\\\\";
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    case 0x7f:
      return "\\x7f";
    default:
      return "";
  }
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

namespace {

// Puts `text` into `out` with every control character escaped; the runs of
// bytes between them go as they are.
template <class Sink>
void escapeInto(std::string_view text, Sink& out) {
  std::size_t run = 0;  // where the bytes not yet put start
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      continue;
    }
    const std::size_t length = byte < 0x80 ? 0 : utf8SequenceLength(text.substr(i));
    const bool c1 = length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (length > 0 && !c1) {
      i += length - 1;  // a character, passed as it is
      continue;
    }
    if (byte >= 0x80 && length == 0 && byte > 0x9f) {
      continue;  // a byte of no character, but no control either
    }
    out.put(text.substr(run, i - run));
    if (const std::string_view named = namedEscape(byte); !named.empty()) {
      out.put(named);
    } else if (c1) {
      // U+0080 to U+009F: terminals in UTF-8 mode may take these as controls.
      putOctal(out, byte);
      putOctal(out, static_cast<unsigned char>(text[++i]));
    } else if (byte < 0x20) {
      putOctal(out, byte);
    } else {
      // A byte of no character: a terminal not in UTF-8 mode takes 0x80 to
      // 0x9f as the 8-bit controls (0x9b is a one-byte CSI).
      putHex(out, byte);
    }
    run = i + 1;
  }
  out.put(text.substr(run));
}

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  StringSink sink(out);
  escapeInto(text, sink);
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

void writeMessage(int fd, std::initializer_list<std::string_view> parts) noexcept {
  DescriptorSink sink(fd);
  for (const std::string_view part : parts) {
    escapeInto(part, sink);
  }
  sink.put("\n");
}

std::string escapeInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  StringSink sink(out);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte < 0x80 ? 1 : utf8SequenceLength(text.substr(i));
    if (length == 0) {
      putHex(sink, byte);
      continue;
    }
    sink.put(text.substr(i, length));
    i += length - 1;
  }
  return out;
}

}  // namespace common
