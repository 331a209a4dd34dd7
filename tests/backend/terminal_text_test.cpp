#include "common/terminal_text.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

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

}  // namespace
