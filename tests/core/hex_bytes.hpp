// Bytes written as hex in a test's table ("" is no bytes). Throws on a
// malformed literal, which fails the test that holds it.
#pragma once

#include <stdexcept>
#include <string_view>

#include "common/bytes.hpp"

namespace testsupport {

inline common::Bytes hexBytes(std::string_view hex) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    throw std::invalid_argument("not a hex digit");
  };
  if (hex.size() % 2 != 0) {
    throw std::invalid_argument("odd number of hex digits");
  }
  common::Bytes bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return bytes;
}

}  // namespace testsupport
