// Bytes from text and text from bytes, for tests that compare what the code
// under test read or wrote with a literal.
#pragma once

#include <string>
#include <string_view>

#include "common/bytes.hpp"

namespace testsupport {

inline common::Bytes bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

inline std::string asText(common::ByteView bytes) {
  return {bytes.begin(), bytes.end()};
}

}  // namespace testsupport
