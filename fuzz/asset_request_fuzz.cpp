// Arbitrary request paths and Range headers, as the page's asset server gets
// them. Input layout: four bytes (little endian) giving the body's size, then
// the request path, a newline, and the Range header.
//
// Besides "no crash": a path that is taken is relative and clean (no empty,
// "." or ".." part, no NUL), so it cannot name anything outside the asset
// root; a partial range lies wholly inside the body and is never empty.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/assets/byte_range.hpp"
#include "shell/assets/request_path.hpp"

namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

void checkPath(std::string_view requested) {
  auto path = shell::parseRequestPath(requested);
  if (!path) {
    return;
  }
  const std::string& clean = path->clean;
  if (clean.find('\0') != std::string::npos) {
    broken("a clean path holds a NUL byte");
  }
  if (clean.empty()) {
    return;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = clean.find('/', start);
    const std::string_view part =
        std::string_view(clean).substr(start, end == std::string::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") {
      broken("\"" + clean + "\" is not clean");
    }
    if (end == std::string::npos) {
      return;
    }
    start = end + 1;
  }
}

void checkRange(std::string_view header, std::size_t size) {
  const shell::RangeChoice range = shell::chooseRange(header, size);
  if (range.kind == shell::RangeChoice::Kind::Partial &&
      (range.length == 0 || range.first >= size || range.length > size - range.first)) {
    broken("range " + std::to_string(range.first) + "+" + std::to_string(range.length) +
           " of a body of " + std::to_string(size));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) {
    return 0;
  }
  const std::size_t bodySize = std::size_t{data[0]} | (std::size_t{data[1]} << 8) |
                               (std::size_t{data[2]} << 16) | (std::size_t{data[3]} << 24);
  const std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);
  const std::size_t newline = rest.find('\n');
  checkPath(rest.substr(0, newline));
  checkRange(newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1),
             bodySize);
  return 0;
}
