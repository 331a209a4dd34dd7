// The bridge between the page and the bound services: a registry of typed
// method handlers under dotted names and the dispatch of one call. Plain
// functions of their input, so they are tested without a display.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "shell/core/answer.hpp"
#include "shell/core/page_text.hpp"

namespace shell {

// The answer to one call: value when ok (a picker's text, null for an
// operation that returns nothing), otherwise the error's message unchanged.
struct CallOutcome {
  bool ok = false;
  nlohmann::json value;
  std::string error;
};

// Where a call's outcome goes: called once, on the thread that settles the
// call.
using CallReply = std::move_only_function<void(CallOutcome)>;

// One entry of a service's boundMethods(): the name the page sees and the
// member function behind it. A member function whose last parameter is an
// Answer answers through it, later; the page does not pass that one.
template <class Function>
struct BoundMethod {
  std::string_view name;
  Function function;
};

template <class Function>
constexpr BoundMethod<Function> method(std::string_view name, Function function) {
  return {name, function};
}

namespace detail {

template <class Function>
struct MemberFunction;

template <class S, class R, class... A>
struct MemberFunction<R (S::*)(A...)> {
  using Service = S;
  using Arguments = std::tuple<std::decay_t<A>...>;
};

template <class S, class R, class... A>
struct MemberFunction<R (S::*)(A...) const> : MemberFunction<R (S::*)(A...)> {};

template <class S, class R, class... A>
struct MemberFunction<R (S::*)(A...) noexcept> : MemberFunction<R (S::*)(A...)> {};

template <class S, class R, class... A>
struct MemberFunction<R (S::*)(A...) const noexcept> : MemberFunction<R (S::*)(A...)> {};

// The decoder's description of why a JSON value does not fit a parameter.
std::string describeJsonError(const nlohmann::json::exception& error);

template <class T>
common::Result<T> decodeArgument(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    // A text parameter takes null as empty text, and a path the page got in
    // its escaped form as the bytes it stands for.
    if (value.is_null()) {
      return std::string();
    }
    if (value.is_string()) {
      return fromPageText(value.get_ref<const std::string&>());
    }
  }
  try {
    return value.get<T>();
  } catch (const nlohmann::json::exception& error) {
    return common::fail(describeJsonError(error));
  }
}

template <class Tuple, std::size_t... I>
std::optional<common::Error> decodeArguments(const nlohmann::json& args, Tuple& out,
                                             std::index_sequence<I...>) {
  std::optional<common::Error> error;
  [[maybe_unused]] auto decodeOne = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
    if (error) {
      return;
    }
    auto decoded = decodeArgument<std::tuple_element_t<N, Tuple>>(args[N]);
    if (decoded) {
      std::get<N>(out) = std::move(*decoded);
    } else {
      error = std::move(decoded.error());
    }
  };
  (decodeOne(std::integral_constant<std::size_t, I>{}), ...);
  return error;
}

template <class T>
CallOutcome toOutcome(common::Result<T>&& result) {
  if (!result) {
    return {.ok = false, .value = nullptr, .error = result.error().message()};
  }
  if constexpr (std::is_void_v<T>) {
    return {.ok = true, .value = nullptr, .error = {}};
  } else {
    return {.ok = true, .value = nlohmann::json(std::move(*result)), .error = {}};
  }
}

CallOutcome argumentError(std::string_view description);

// The type of a tuple's last element; void for an empty tuple.
template <class Tuple, std::size_t Size = std::tuple_size_v<Tuple>>
struct LastOf {
  using type = std::tuple_element_t<Size - 1, Tuple>;
};

template <class Tuple>
struct LastOf<Tuple, 0> {
  using type = void;
};

template <class T>
struct AnswerOf {
  static constexpr bool value = false;
};

template <class T>
struct AnswerOf<Answer<T>> {
  static constexpr bool value = true;
  using Result = T;
};

// A reply given once, however many hold it: the operation that answers
// later, and the bridge when that operation throws first.
class OnceReply {
 public:
  explicit OnceReply(CallReply reply) : reply_(std::move(reply)) {}
  // The first outcome goes; later ones are dropped.
  void send(CallOutcome outcome);

 private:
  std::mutex mutex_;
  CallReply reply_;
};

}  // namespace detail

class Bridge {
 public:
  // Decodes a JSON array holding exactly the method's parameter count, then
  // runs the method, which answers through the reply now or later.
  using Handler =
      std::function<void(const nlohmann::json& args, const std::shared_ptr<detail::OnceReply>&)>;

  // Binds every method the service lists in its static boundMethods() under
  // "<ns>.<typeName>.<Method>". The service must outlive the bridge.
  template <class Service>
  void bindService(std::string_view ns, std::string_view typeName, Service& service) {
    std::apply([&](const auto&... methods) { (bindMethod(ns, typeName, service, methods), ...); },
               Service::boundMethods());
  }

  // Dotted names, sorted.
  std::vector<std::string> names() const;

  // Thread-safe once binding is done; never throws. `reply` gets the
  // outcome once: before call() returns, unless the method answers later.
  // Refusals (unknown name, wrong argument count or type), errors and
  // exceptions the method throws come back as ok == false.
  void call(std::string_view dottedName, const nlohmann::json& args, CallReply reply) const;

 private:
  struct Entry {
    std::size_t arity = 0;
    Handler handler;
  };

  template <class Service, class Function>
  void bindMethod(std::string_view ns, std::string_view typeName, Service& service,
                  const BoundMethod<Function>& bound) {
    using Traits = detail::MemberFunction<Function>;
    using Arguments = typename Traits::Arguments;
    static_assert(std::is_base_of_v<typename Traits::Service, Service>,
                  "a bound method must belong to its service");
    constexpr std::size_t count = std::tuple_size_v<Arguments>;
    using Last = typename detail::LastOf<Arguments>::type;
    constexpr bool answersLater = detail::AnswerOf<Last>::value;
    constexpr std::size_t arity = answersLater ? count - 1 : count;
    Service* target = &service;
    Function function = bound.function;
    add(ns, typeName, bound.name, arity,
        [target, function](const nlohmann::json& args,
                           const std::shared_ptr<detail::OnceReply>& reply) {
          Arguments decoded;
          if (auto error =
                  detail::decodeArguments(args, decoded, std::make_index_sequence<arity>{})) {
            reply->send(detail::argumentError(error->message()));
            return;
          }
          const auto run = [&](auto&&... values) {
            return (target->*function)(std::move(values)...);
          };
          if constexpr (answersLater) {
            using Result = typename detail::AnswerOf<Last>::Result;
            std::get<arity>(decoded) = [reply](common::Result<Result> result) {
              reply->send(detail::toOutcome(std::move(result)));
            };
            std::apply(run, std::move(decoded));
          } else {
            reply->send(detail::toOutcome(std::apply(run, std::move(decoded))));
          }
        });
  }

  // Ends the program ("Error during binding: ...") when the name is taken.
  void add(std::string_view ns, std::string_view typeName, std::string_view name, std::size_t arity,
           Handler handler);

  std::map<std::string, Entry, std::less<>> entries_;
};

// A call as the page's runtime posts it: {"name": "...", "args": [...],
// "secret": "..."}.
struct CallMessage {
  std::string name;
  nlohmann::json args;
  std::string secret;
};

// Bounds on what the page may post. A call holds a few paths, so these leave
// room to spare; past them a message is refused before it is built, as its
// nesting would otherwise overflow the stack.
inline constexpr std::size_t kMaxCallMessageBytes = 1 << 20;
inline constexpr std::size_t kMaxCallMessageDepth = 32;

common::Result<CallMessage> parseCallMessage(std::string_view json);

// An error's text as it travels to the page, the one place where it is
// made valid UTF-8: the web view takes nothing else, and a text that is not
// turns the rejection into a success. Its bytes that are no character show
// as \xNN. The web view takes it as a C string, which a NUL inside would
// end (a path from page script holds what the script put there), so such a
// text goes as a JSON string, which the page's runtime decodes. So does a
// text the runtime would otherwise take for one (a quote first, after
// blanks); every other text goes as it is.
std::string rejectionText(std::string_view error);

}  // namespace shell
