#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/wiped_bytes.hpp"

namespace core {

struct PemBlock {
  std::string label;
  WipedBytes body;  // the decoded base64 body: key material, as a rule
};

// The first well-formed block (RFC 7468) of the text; malformed candidates
// are passed over. Header lines are skipped. Takes one pass over the text.
std::optional<PemBlock> findFirstPemBlock(std::string_view text);

// Strict base64 as the block bodies take it (padding only at the end, no
// partial quantum), of text with no line breaks or blanks in it; nothing
// for any other text.
std::optional<WipedBytes> decodeBase64Text(std::string_view text);

}  // namespace core
