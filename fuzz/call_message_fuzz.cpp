// Arbitrary text as a message posted by the page, through the call-message
// parser. Besides "no crash": a refusal carries the parser's prefix, and a
// message that is taken is within the size and nesting bounds, which is what
// lets the code after it walk the arguments without a limit of its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/core/bridge.hpp"

namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// Levels of arrays and objects, counting the value itself as one.
std::size_t depth(const nlohmann::json& value) {
  std::size_t deepest = 0;
  if (value.is_structured()) {
    for (const auto& element : value) {
      const std::size_t d = depth(element);
      deepest = d > deepest ? d : deepest;
    }
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = shell::parseCallMessage(text);
  if (!message) {
    if (!message.error().message().starts_with("invalid call message: ")) {
      broken("a refusal without its prefix: " + message.error().message());
    }
    return 0;
  }
  if (size > shell::kMaxCallMessageBytes) {
    broken("a message past the size bound was taken");
  }
  if (!message->args.is_array()) {
    broken("taken with arguments that are no list");
  }
  // The message object holds the argument list, one level more.
  if (depth(message->args) + 1 > shell::kMaxCallMessageDepth) {
    broken("taken with arguments nested " + std::to_string(depth(message->args)) + " deep");
  }
  return 0;
}
