// The line a tool adds below its key-format error when the key file holds
// something else a person may well have taken for the right key: what it
// holds, and the one command that turns it into a key the tool takes.
// velmora-decrypt's and velmora-seal's hints name the file's kind with one
// reading of it (core/key_file_kind.hpp).
//
// A hint is one line of printable text whatever the file's name: the name
// is quoted for a shell, so that a command pasted from the line names that
// very file. It is written as it is; escaping it as a message would double
// the backslashes of its quoting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/key_file_kind.hpp"

namespace cli {

// "velmora-decrypt: hint: ..." (no line end), or nothing when `error` is not the
// key-format error or what the key file holds (`kind`, as the loader
// reported it) tells nothing more. `passphraseCouldBeGiven`: a passphrase
// could have been had, so a passphrase-protected key was not refused for
// want of one.
std::optional<std::string> keyHint(std::string_view error, const std::string& keyPath,
                                   const std::optional<core::KeyFileKind>& kind,
                                   bool passphraseCouldBeGiven);

// "velmora-seal: hint: ..." (no line end) for a public key file, whose
// bytes are `keyText`, that holds no key velmora-seal takes; nothing when
// it tells nothing more.
std::optional<std::string> publicKeyHint(std::string_view keyText, const std::string& keyPath);

// The path as one shell word that bash, zsh and ksh read back as exactly
// its bytes, in printable characters only: as it is when it needs no
// quoting, in '...' when it is otherwise printable, and in $'...' with
// escapes when it holds a control character or a byte of no UTF-8
// character. A name starting with "-" gets "./" in front.
std::string shellWord(std::string_view path);

}  // namespace cli
