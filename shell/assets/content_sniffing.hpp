// What a served file's first bytes say it is, for a file whose name says
// nothing: the magic bytes of the formats a page serves, then the markup and
// text rules that browsers sniff an unknown type by. Both are tables of our
// own, so a file gets the same type on every machine.
#pragma once

#include <optional>
#include <string>

#include "common/bytes.hpp"

namespace shell {

// How much of a file the sniffing reads, as browsers do.
inline constexpr std::size_t kSniffLength = 512;

// Formats whose magic bytes settle the matter (fonts, images, archives, ...).
std::optional<std::string> contentTypeBySignature(common::ByteView head);

// Markup by its opening tag (after any leading white space), else text: a
// byte-order mark, or no byte that text never holds. Null for binary data
// and for an empty file.
std::optional<std::string> contentTypeOfText(common::ByteView head);

}  // namespace shell
