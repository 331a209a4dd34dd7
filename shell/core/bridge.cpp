#include "shell/core/bridge.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "common/terminal_text.hpp"
#include "shell/core/log.hpp"

namespace shell {
namespace detail {

std::string describeJsonError(const nlohmann::json::exception& error) {
  // Drop the "[json.exception.type_error.302] " tag: the page shows the rest.
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  return std::string(text);
}

void OnceReply::send(CallOutcome outcome) {
  CallReply reply;
  {
    std::lock_guard lock(mutex_);
    reply = std::exchange(reply_, nullptr);
  }
  if (reply)
    reply(std::move(outcome));
}

CallOutcome argumentError(std::string_view description) {
  return {.ok = false,
          .value = nullptr,
          .error = "error parsing arguments: " + std::string(description)};
}

}  // namespace detail

namespace {

CallOutcome refusal(std::string text) {
  return {.ok = false, .value = nullptr, .error = std::move(text)};
}

// An exception from a method, or from the bridge itself before the reply
// was shared, answers the call unless the method answered first.
void refuseThrown(std::string_view dottedName, const std::shared_ptr<detail::OnceReply>& once,
                  CallReply& reply, std::string text) {
  logError(std::string(dottedName) + ": " + text);
  if (once)
    once->send(refusal(std::move(text)));
  else if (reply)
    reply(refusal(std::move(text)));
}

// How deep the arrays and objects of a JSON text nest, counted only as far
// as `limit` + 1. The parser itself keeps its nesting on the heap, but a
// deep value is copied and destroyed by recursion, which overflows the stack
// long before memory runs out. Brackets inside strings do not count; a text
// that is not JSON is left to the parser to refuse.
std::size_t nestingDepth(std::string_view json, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : json) {
    if (inString) {
      // An escaped character never ends the string, so the quote in "a\"[" does not expose the
      // bracket after it.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // For [[1],{"a":[2]}] depth goes 1, 2, 1, 2, 3, so the result is 3.
      deepest = std::max(deepest, ++depth);
      if (deepest > limit)
        break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::vector<std::string> Bridge::names() const {
  std::vector<std::string> result;
  result.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) {
    result.push_back(name);
  }
  return result;
}

void Bridge::call(std::string_view dottedName, const nlohmann::json& args, CallReply reply) const {
  std::shared_ptr<detail::OnceReply> once;
  try {
    once = std::make_shared<detail::OnceReply>(std::move(reply));
    auto found = entries_.find(dottedName);
    if (found == entries_.end()) {
      std::string text = "method '" + std::string(dottedName) + "' not registered";
      logError(text);
      once->send(refusal(std::move(text)));
      return;
    }
    const Entry& entry = found->second;
    if (!args.is_array()) {
      once->send(detail::argumentError("arguments must be a JSON array, but are " +
                                       std::string(args.type_name())));
      return;
    }
    if (args.size() != entry.arity) {
      once->send(detail::argumentError("received " + std::to_string(args.size()) +
                                       " arguments to method '" + std::string(dottedName) +
                                       "', expected " + std::to_string(entry.arity)));
      return;
    }
    entry.handler(args, once);
  } catch (const std::exception& error) {
    refuseThrown(dottedName, once, reply, "internal error: " + std::string(error.what()));
  } catch (...) {
    refuseThrown(dottedName, once, reply, "internal error: unknown exception");
  }
}

void Bridge::add(std::string_view ns, std::string_view typeName, std::string_view name,
                 std::size_t arity, Handler handler) {
  std::string dotted = std::string(ns) + "." + std::string(typeName) + "." + std::string(name);
  // An existing entry is left untouched by try_emplace, and inserted is then false.
  auto [position, inserted] = entries_.try_emplace(dotted, Entry{arity, std::move(handler)});
  if (!inserted) {
    fatal("Error during binding: method '" + dotted + "' is bound twice");
  }
}

common::Result<CallMessage> parseCallMessage(std::string_view json) {
  // Size and depth are checked on the raw text, before any JSON value exists; the size limit also
  // bounds the depth scan.
  if (json.size() > kMaxCallMessageBytes) {
    return common::fail("invalid call message: larger than " +
                        std::to_string(kMaxCallMessageBytes) + " bytes");
  }
  if (nestingDepth(json, kMaxCallMessageDepth) > kMaxCallMessageDepth) {
    return common::fail("invalid call message: nested deeper than " +
                        std::to_string(kMaxCallMessageDepth) + " levels");
  }
  // With exceptions off, bad JSON comes back as a discarded value, which has to be tested before
  // any other use.
  nlohmann::json message = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) {
    return common::fail("invalid call message: not JSON");
  }
  if (!message.is_object()) {
    return common::fail("invalid call message: not an object");
  }
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) {
    return common::fail("invalid call message: no method name");
  }
  auto args = message.find("args");
  if (args == message.end() || !args->is_array()) {
    return common::fail("invalid call message: no argument list");
  }
  // Copies the argument array, a recursive step that relies on the depth limit above.
  CallMessage call{.name = name->get<std::string>(), .args = *args, .secret = {}};
  // The field is optional: without it the message still parses and secret stays empty.
  if (auto secret = message.find("secret"); secret != message.end()) {
    if (!secret->is_string()) {
      return common::fail("invalid call message: secret is not text");
    }
    call.secret = secret->get<std::string>();
  }
  return call;
}

std::string rejectionText(std::string_view error) {
  std::string text = common::escapeInvalidUtf8(error);
  const auto first = text.find_first_not_of(" \t\n\r");
  const bool looksEncoded = first != std::string::npos && text[first] == '"';
  if (text.find('\0') == std::string::npos && !looksEncoded)
    return text;
  return nlohmann::json(std::move(text)).dump();
}

}  // namespace shell
