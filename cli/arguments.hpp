// The command line as the three tools read it: options short (-q) and long
// (--quiet), a value as the next word (-o KEYFILE, --passphrase-fd 3) or,
// for a long option, after '=' (--passphrase-fd=3); options and operands
// in any order; "--" ends the options; -h, --help, -V and --version for
// every tool. The words are read in order, and the first that asks for
// help, the version or is wrong ends the reading.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace cli {

// Told a word's value (empty for an option that takes none); an error is a
// usage error, its text shown before the usage.
using TakeValue = std::function<common::Result<void>(std::string_view value)>;

struct Option {
  char shortName = 0;              // -x; 0 when it has none
  std::string_view longName = {};  // --name; empty when it has none
  // What the value is, for an option that takes one, as the error for a
  // missing value names it: "option -o needs an argument". Empty for an
  // option that takes none.
  std::string_view needs = {};
  TakeValue take = {};
};

// An option that takes no value and sets `on`.
Option flag(char shortName, std::string_view longName, bool& on);

// The operands in order, kept as they are.
TakeValue keepOperands(std::vector<std::string>& operands);

enum class Request { kRun, kHelp, kVersion };

// What the words after the program's name ask for: to run (every option
// and operand taken), help or the version; or the usage error.
common::Result<Request> parseArguments(std::span<const Option> options,
                                       const TakeValue& takeOperand,
                                       std::span<const char* const> words);

struct Program {
  std::string_view name;     // "velmora-decrypt"
  std::string_view help;     // --help's text: the usage lines, a blank line, the rest
  std::string_view version;  // "1.2.0"
};

// The usage lines that open the help, each with its line end.
std::string_view usageOf(const Program& program);

// Writes "NAME: message" (when there is one) and the usage on standard
// error; the status for wrong usage, 2.
int usageError(const Program& program, std::string_view message);

// Reads argv. The status to end with at once: 0 once the help or the
// version is on standard output, 2 after a usage error; nothing when the
// tool goes on.
std::optional<int> readArguments(const Program& program, std::span<const Option> options,
                                 const TakeValue& takeOperand, int argc, char** argv);

}  // namespace cli
