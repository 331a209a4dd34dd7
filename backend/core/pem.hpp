#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"

namespace backend {

struct PemBlock {
  std::string label;
  common::Bytes body;  // the decoded base64 body
};

// The first well-formed block (RFC 7468) of the text; malformed candidates
// are passed over. Header lines are skipped.
std::optional<PemBlock> findFirstPemBlock(std::string_view text);

}  // namespace backend
