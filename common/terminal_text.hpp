// Text from a package (entry names, paths built from them) can hold control
// characters that a terminal would act on: clear the screen, retitle the
// window, start a forged line. On a terminal they are shown escaped, C style,
// as ls does; a pipe or a file gets the bytes unchanged.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace common {

// The length of the well-formed UTF-8 sequence at the start of `text` (no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8SequenceLength(std::string_view text);

// `text` with every control character escaped (`\n`, `\t`, `\033`, `\x7f`,
// ...) and each backslash doubled, so what is shown reads back unambiguously.
// The C1 controls are escaped in their UTF-8 form (`\302\233`), and so are
// the bytes 0x80 to 0x9f that are no part of a well-formed UTF-8 sequence
// (`\x9b`); other characters and bytes pass unchanged.
std::string escapeControlCharacters(std::string_view text);

// The bytes a line goes out as: unchanged unless `toTerminal`; then escaped,
// except for the line feed that ends it.
std::string lineForStream(std::string_view line, bool toTerminal);

// Writes the line to `fd` whole (escaped when `fd` is a terminal), retrying
// short writes. A closed or failing stream ends the write silently: listing
// is a courtesy, not a reason to fail.
void writeLine(int fd, std::string_view line);

// Writes a message of the program's own to `fd` as one line, whatever `fd`
// is: the message escaped, then a line feed. Names in it cannot start a line
// of their own that a reader of a log would take for the program's. Given
// in parts, the message is put together as it is written, with no memory
// allocated, so that even "out of memory" and the success that comes before
// a failing allocation can be told.
void writeMessage(int fd, std::initializer_list<std::string_view> parts) noexcept;
inline void writeMessage(int fd, std::string_view message) noexcept {
  writeMessage(fd, {message});
}

// `text` made valid UTF-8 for a reader that takes nothing else (the web
// view): each byte that is no part of a well-formed sequence shown as
// `\xNN`, as the escaped forms above show such bytes; everything else,
// control characters included, unchanged.
std::string escapeInvalidUtf8(std::string_view text);

}  // namespace common
