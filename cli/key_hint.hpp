// The line velmora-decrypt adds below "invalid private key format" when
// the key file holds something else a person may well have taken for the
// key: what it holds, and the one command that turns it into a key this
// program takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cli {

// "velmora-decrypt: hint: ..." (no line end), or nothing when `error` is not the
// key-format error or what the key file holds (`kind`, as the loader
// reported it) tells nothing more. `passphraseCouldBeGiven`: a passphrase
// could have been had, so a passphrase-protected key was not refused for
// want of one.
std::optional<std::string> keyHint(std::string_view error, const std::string& keyPath,
                                   const std::optional<std::string>& kind,
                                   bool passphraseCouldBeGiven);

}  // namespace cli
