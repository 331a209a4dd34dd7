// Turns the path of a request into a path below the asset root.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace shell {

struct RequestPath {
  // Relative, cleaned: no leading "/", no "." or ".." parts, no empty parts;
  // empty for the root itself.
  std::string clean;
  // The request ended in "/" (asks for a directory).
  bool trailingSlash = false;
};

// Drops a query and fragment, percent-decodes, then resolves "." and ".."
// lexically; ".." at the root stays at the root. Fails on a malformed escape
// or a decoded NUL.
common::Result<RequestPath> parseRequestPath(std::string_view requested);

}  // namespace shell
