#include "cli/arguments.hpp"

#include <unistd.h>

#include "common/output.hpp"
#include "common/terminal_text.hpp"

namespace cli {
namespace {

// What a word that starts with '-' names: the option, and its value when
// it carries one after '='.
struct Named {
  const Option* option = nullptr;
  std::optional<std::string_view> attached;
};

Named lookUp(std::span<const Option> options, std::string_view word) {
  if (word.starts_with("--")) {
    std::string_view name = word.substr(2);
    std::optional<std::string_view> attached;
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
      attached = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    for (const Option& option : options) {
      // A value after '=' only for an option that takes one.
      if (!option.longName.empty() && option.longName == name &&
          (!attached || !option.needs.empty())) {
        return {&option, attached};
      }
    }
    return {};
  }
  for (const Option& option : options) {
    if (option.shortName != 0 && word.size() == 2 && word[1] == option.shortName) {
      return {&option, std::nullopt};
    }
  }
  return {};
}

bool isOption(std::string_view word) {
  return word.size() > 1 && word.front() == '-';
}

}  // namespace

Option flag(char shortName, std::string_view longName, bool& on) {
  return {.shortName = shortName, .longName = longName, .take = [&on](std::string_view) {
            on = true;
            return common::Result<void>();
          }};
}

TakeValue keepOperands(std::vector<std::string>& operands) {
  return [&operands](std::string_view operand) {
    operands.emplace_back(operand);
    return common::Result<void>();
  };
}

common::Result<Request> parseArguments(std::span<const Option> options,
                                       const TakeValue& takeOperand,
                                       std::span<const char* const> words) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (optionsEnded || !isOption(word)) {
      if (auto taken = takeOperand(word); !taken) {
        return common::fail(taken.error());
      }
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word == "-h" || word == "--help") {
      return Request::kHelp;
    }
    if (word == "-V" || word == "--version") {
      return Request::kVersion;
    }
    const Named named = lookUp(options, word);
    if (named.option == nullptr) {
      return common::fail("unknown option " + std::string(word));
    }
    std::string_view value = named.attached.value_or("");
    if (!named.option->needs.empty() && !named.attached) {
      if (i + 1 == words.size()) {
        return common::fail("option " + std::string(word) + " needs " +
                            std::string(named.option->needs));
      }
      value = words[++i];
    }
    if (auto taken = named.option->take(value); !taken) {
      return common::fail(taken.error());
    }
  }
  return Request::kRun;
}

std::string_view usageOf(const Program& program) {
  const std::size_t blank = program.help.find("\n\n");
  return blank == std::string_view::npos ? program.help : program.help.substr(0, blank + 1);
}

int usageError(const Program& program, std::string_view message) {
  if (!message.empty()) {
    // One line whatever it holds: the words are the user's.
    common::writeMessage(STDERR_FILENO, {program.name, ": ", message});
  }
  common::writeAll(STDERR_FILENO, usageOf(program));
  return 2;
}

std::optional<int> readArguments(const Program& program, std::span<const Option> options,
                                 const TakeValue& takeOperand, int argc, char** argv) {
  const char* const* first = argv + 1;
  const std::span<const char* const> words(first,
                                           argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  const common::Result<Request> request = parseArguments(options, takeOperand, words);
  if (!request) {
    return usageError(program, request.error().message());
  }
  switch (*request) {
    case Request::kHelp:
      common::writeAll(STDOUT_FILENO, program.help);
      return 0;
    case Request::kVersion:
      common::writeAll(STDOUT_FILENO,
                       std::string(program.name) + " " + std::string(program.version) + "\n");
      return 0;
    case Request::kRun:
      break;
  }
  return std::nullopt;
}

}  // namespace cli
