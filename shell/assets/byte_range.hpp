// The single byte range of a Range header ("bytes=a-b", "bytes=a-",
// "bytes=-n"), checked against the size of the body.
#pragma once

#include <cstddef>
#include <string_view>

namespace shell {

struct RangeChoice {
  enum class Kind { Whole, Partial, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::size_t first = 0;   // for Partial
  std::size_t length = 0;  // for Partial, never 0
};

// An empty, malformed or multi-range header asks for the whole body: a
// server may ignore a Range it does not serve.
RangeChoice chooseRange(std::string_view header, std::size_t size);

}  // namespace shell
