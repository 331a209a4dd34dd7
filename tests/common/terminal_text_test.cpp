#include "common/terminal_text.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

TEST(TerminalText, EscapesControlCharactersOnlyForATerminal) {
  const std::pair<std::string, std::string> cases[] = {
      {"f.Name: plain/name.txt\n", "f.Name: plain/name.txt\n"},
      {"f.Name: \033[2J\033]0;title\007\n", "f.Name: \\033[2J\\033]0;title\\a\n"},
      {"f.Name: a\nwrote /etc/shadow\n", "f.Name: a\\nwrote /etc/shadow\n"},
      {"tab\tcr\rdel\x7f nul", std::string("tab\\tcr\\rdel\\x7f nul")},
      {std::string("nul\0 one\x01", 9), "nul\\000 one\\001"},
      {"back\\slash\n", "back\\\\slash\n"},
      {"c1 \xc2\x9b"
       "2J, utf-8 \xc3\xa9\xe2\x82\xac\n",
       "c1 \\302\\2332J, utf-8 \xc3\xa9\xe2\x82\xac\n"},
      {"two line feeds\n\n", "two line feeds\\n\n"},
  };
  for (const auto& [line, shown] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(common::lineForStream(line, true), shown);
    EXPECT_EQ(common::lineForStream(line, false), line);  // a pipe gets the bytes
  }
}

// Raw bytes 0x80 to 0x9f outside a UTF-8 sequence are the 8-bit controls
// (0x9b is CSI) to a terminal that is not in UTF-8 mode; inside a valid
// sequence they are part of a character and pass.
TEST(TerminalText, EscapesEightBitControlsOutsideUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"raw \x9b"
       "2J",
       "raw \\x9b2J"},
      {"\x80 \x9f \xa0 \xff", "\\x80 \\x9f \xa0 \xff"},
      {"cut \xe2\x9b"
       "end",
       "cut \xe2\\x9bend"},
      {"overlong \xc1\x9b \xe0\x80\x9b", "overlong \xc1\\x9b \xe0\\x80\\x9b"},
      {"surrogate \xed\xa0\x80", "surrogate \xed\xa0\\x80"},
      {"above U+10FFFF \xf4\x90\x80\x80", "above U+10FFFF \xf4\\x90\\x80\\x80"},
      {"valid \xe2\x80\x9b \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
       "valid \xe2\x80\x9b \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
      {"c1 as utf-8 \xc2\x9b, lead at the end \xc2",
       "c1 as utf-8 \\302\\233, lead at the end \xc2"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(common::escapeControlCharacters(text), shown);
  }
}

TEST(TerminalText, WriteLineTellsATerminalFromAPipe) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);  // no line-feed translation of what is read back
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);

  const std::string line = "x\033[2J\n";
  common::writeLine(slave, line);
  common::writeLine(pipeEnds[1], line);
  char buffer[64];
  const ssize_t fromTerminal = read(master, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(fromTerminal, 0))),
            "x\\033[2J\n");
  const ssize_t fromPipe = read(pipeEnds[0], buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(fromPipe, 0))), line);
  for (const int fd : {master, slave, pipeEnds[0], pipeEnds[1]}) {
    close(fd);
  }
}

// What a descriptor receives from `write`.
std::string writtenBy(const std::function<void(int fd)>& write) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    return "no pipe";
  }
  write(pipeEnds[1]);
  close(pipeEnds[1]);
  std::string received;
  char buffer[4096];
  for (ssize_t got = 0; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeEnds[0]);
  return received;
}

// A message in parts is one line: the parts joined and escaped, on a pipe
// too, however long it is and wherever its escapes fall.
TEST(TerminalText, WriteMessageJoinsItsPartsIntoOneEscapedLine) {
  std::string longName;
  std::string longShown;
  for (int i = 0; i < 300; ++i) {
    longName += "ab\n\x9b";
    longShown += "ab\\n\\x9b";
  }
  const std::pair<std::function<void(int)>, std::string> cases[] = {
      {[](int fd) {
         common::writeMessage(fd, {"velmora-decrypt: ", "wrote ", "out/Re\nport.zip"});
       },
       "velmora-decrypt: wrote out/Re\\nport.zip\n"},
      {[](int fd) { common::writeMessage(fd, "velmora-seal: sealing cancelled"); },
       "velmora-seal: sealing cancelled\n"},
      {[&](int fd) {
         common::writeMessage(fd, {"tool: ", longName, " \xc2\x9b"});
       },
       "tool: " + longShown + " \\302\\233\n"},
  };
  for (const auto& [write, shown] : cases) {
    SCOPED_TRACE(shown.substr(0, 40));
    EXPECT_EQ(writtenBy(write), shown);
  }
}

}  // namespace
