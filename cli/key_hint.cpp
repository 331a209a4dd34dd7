/*
 * Turns what is known about a refused key file into one line of advice, usually with a command to
 * paste. For decryption, the error text and the file's kind are checked first; public halves are
 * then sorted out, then keys that are not RSA, and last the private key forms. For sealing, the
 * kind is worked out from the key text here, and a private key leads to the command that prints
 * its public half. An empty optional means "nothing to add" and passes up unchanged; only the two
 * outer functions put the tool's name in front. Paths go through shellWord before they enter a
 * message, so the line stays printable and its command names the same file.
 */
#include "cli/key_hint.hpp"

#include <algorithm>

#include "common/terminal_text.hpp"
#include "core/key_file_kind.hpp"
#include "core/private_key.hpp"

namespace cli {
namespace {

using core::KeyFileKind;
using core::KeyForm;

// A list of what is allowed, not of what is special: a space, $, *, ~ or a byte outside ASCII is
// absent and so leads to quoting.
bool needsNoQuoting(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_-./+=:,@%").find(c) != std::string_view::npos;
}

// The length of the character at the start of `text` when it may be shown
// as it is: printable ASCII, or a well-formed UTF-8 sequence that is no C1
// control (U+0080 to U+009F, which some terminals act on); else 0.
std::size_t showableLength(std::string_view text) {
  // The text must not be empty. Without the cast, a byte such as 0xc3 would be negative where char
  // is signed and would pass for ASCII below.
  const auto byte = static_cast<unsigned char>(text.front());
  if (byte < 0x80) {
    return byte >= 0x20 && byte != 0x7f ? 1 : 0;
  }
  const std::size_t length = common::utf8SequenceLength(text);
  // C1 controls are encoded as c2 80 to c2 9f, so U+0085 (c2 85) is refused and U+00A0 (c2 a0) is
  // shown. Testing the length first keeps text[1] within bounds.
  const bool c1 = length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[1]) <= 0x9f;
  return c1 ? 0 : length;
}

// The name a, line feed, byte ff becomes $'a\n\xff'.
std::string ansiCQuoted(std::string_view path) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string quoted = "$'";
  for (std::size_t i = 0; i < path.size();) {
    const char c = path[i];
    const std::size_t length = showableLength(path.substr(i));
    // Backslash and quote are printable too, so they must be caught before the branch that copies
    // showable characters.
    if (c == '\\' || c == '\'') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (length > 0) {
      quoted.append(path.substr(i, length));
      // A whole character has been copied, perhaps several bytes; the continue skips the single
      // step at the end of the loop.
      i += length;
      continue;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      quoted += "\\x";
      quoted += kDigits[byte >> 4];
      quoted += kDigits[byte & 15];
    }
    ++i;
  }
  return quoted + "'";
}

// Moves by whole characters, so the later bytes of a UTF-8 sequence are not judged alone. Empty
// text counts as showable.
bool allShowable(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = showableLength(text.substr(i));
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

// key.pem gives key-pkcs8.pem beside it; id_rsa gives id_rsa-pkcs8.pem.
std::string convertedName(std::string_view path) {
  std::string_view stem = path;
  if (stem.ends_with(".pem")) {
    stem.remove_suffix(4);
  }
  return std::string(stem) + "-pkcs8.pem";
}

// key.pem gives key-nobom.pem beside it; id_rsa.pub gives id_rsa-nobom.pub.
std::string withoutMarkName(std::string_view path) {
  // A dot starts an extension only inside the last path component and not as its first character:
  // dir.d/key gives dir.d/key-nobom, and dir/.key gives dir/.key-nobom.
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const bool extension = dot != std::string_view::npos && dot > 0 &&
                         (slash == std::string_view::npos || dot > slash + 1);
  const std::size_t at = extension ? dot : path.size();
  return std::string(path.substr(0, at)) + "-nobom" + std::string(path.substr(at));
}

// The UTF-8 mark is three bytes long, so the copy starts at byte 4. The output needs another name
// because the shell empties the target of > before tail reads.
std::string byteOrderMarkHint(const std::string& path, std::string_view tool) {
  return shellWord(path) + " starts with a byte-order mark, which hides its key from " +
         std::string(tool) + "; write it without the mark with: tail -c +4 " + shellWord(path) +
         " > " + shellWord(withoutMarkName(path));
}

// An empty algorithm means it is not known, which is no ground for turning the key away.
bool notRsa(const std::string& algorithm) {
  return !algorithm.empty() && algorithm != "RSA";
}

// A certificate or public key with the private key after it: the loader
// reads the first block only.
std::string keyAfterHint(const KeyFileKind& kind, const std::string& path) {
  // Call this only when privateKeyAfter is set; it is dereferenced unchecked.
  const std::string file = shellWord(path);
  const std::string first = kind.form == KeyForm::kCertificate ? "a certificate" : "a public key";
  if (notRsa(kind.privateKeyAfter->algorithm)) {
    return file + " holds " + first + " and, after it, " +
           core::keyInWords(kind.privateKeyAfter->algorithm) +
           "; hybrid zips are opened with RSA keys";
  }
  // openssl reads the key past the first block; -aes256 keeps a protected
  // key protected in the file it writes.
  return file + " holds " + first +
         " and, after it, the private key; velmora-decrypt reads the first PEM block only, so " +
         "write the key to a file of its own with: openssl pkey -in " + file +
         (kind.privateKeyAfter->passphraseProtected ? " -aes256" : "") + " -out " +
         shellWord(convertedName(path));
}

std::optional<std::string> privateKeyFileHint(const KeyFileKind& kind, const std::string& path,
                                              bool passphraseCouldBeGiven) {
  const std::string file = shellWord(path);
  switch (kind.form) {
    case KeyForm::kPkcs8:
      return kind.byteOrderMark ? std::optional(byteOrderMarkHint(path, "velmora-decrypt"))
                                : std::nullopt;
    case KeyForm::kEncryptedPkcs8:
      // The mark comes before the passphrase, which would not help while the key stays hidden.
      if (kind.byteOrderMark) {
        return byteOrderMarkHint(path, "velmora-decrypt");
      }
      if (passphraseCouldBeGiven) {
        return std::nullopt;
      }
      return file +
             " holds a passphrase-protected key; run velmora-decrypt on a terminal to be asked "
             "for its passphrase, or give it with --passphrase-fd N";
    case KeyForm::kPkcs1:
      if (kind.passphraseProtected) {
        // Leaving out -nocrypt makes openssl encrypt the new file; the unprotected case below
        // passes it.
        return file +
               " holds a passphrase-protected PKCS #1 RSA key; convert it to PKCS #8, still "
               "protected, with: openssl pkcs8 -topk8 -in " +
               file + " -out " + shellWord(convertedName(path));
      }
      return file + " holds a PKCS #1 RSA key; convert it to PKCS #8 with: openssl pkcs8 " +
             "-topk8 -nocrypt -in " + file + " -out " + shellWord(convertedName(path));
    case KeyForm::kOpenSsh:
      return file + " holds an OpenSSH private key; convert it to PKCS #8 in place with: " +
             "ssh-keygen -p -m PKCS8 -f " + file;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> decryptHint(const KeyFileKind& kind, const std::string& path,
                                       bool passphraseCouldBeGiven) {
  const std::string file = shellWord(path);
  // Public forms are settled before the algorithm is looked at, so an EC certificate is told that
  // the private key is needed. An EC private key stops at the RSA check and gets no conversion
  // command, which would not make it usable.
  switch (kind.form) {
    case KeyForm::kPublicKey:
    case KeyForm::kPkcs1Public:
      if (kind.privateKeyAfter) {
        return keyAfterHint(kind, path);
      }
      return file + " holds a public key, the public half of a key pair; decrypting needs the " +
             "private key";
    case KeyForm::kSshPublicKey:
      return file + " holds an SSH public key, the public half of a key pair; decrypting " +
             "needs the private key";
    case KeyForm::kCertificate:
      if (kind.privateKeyAfter) {
        return keyAfterHint(kind, path);
      }
      return file + " holds a certificate, which carries only the public half of a key pair; " +
             "decrypting needs the private key";
    default:
      break;
  }
  if (notRsa(kind.algorithm)) {
    return file + " is " + core::keyInWords(kind.algorithm) +
           "; hybrid zips are opened with RSA keys";
  }
  return privateKeyFileHint(kind, path, passphraseCouldBeGiven);
}

// A private key where the recipient's public key belongs: the command that
// prints its public half, in a form velmora-seal takes.
std::optional<std::string> sealHint(const KeyFileKind& kind, const std::string& path) {
  const std::string file = shellWord(path);
  const std::string privateKey =
      file + " holds a private key, which stays with its owner; seal to its public half, " +
      "which this prints: ";
  const bool publicForm = kind.form == KeyForm::kPublicKey || kind.form == KeyForm::kPkcs1Public ||
                          kind.form == KeyForm::kCertificate;
  // Must precede the switch, where public forms fall to the default and get no hint. A private key
  // with a mark still gets the private key message.
  if (kind.byteOrderMark && publicForm) {
    return byteOrderMarkHint(path, "velmora-seal");
  }
  switch (kind.form) {
    case KeyForm::kPkcs8:
    case KeyForm::kEncryptedPkcs8:
      return privateKey + "velmora-keygen -y " + file;
    case KeyForm::kPkcs1:
      return privateKey + "openssl pkey -pubout -in " + file;
    case KeyForm::kOpenSsh:
      return privateKey + "ssh-keygen -y -f " + file;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string shellWord(std::string_view path) {
  std::string word(path);
  if (word.starts_with('-')) {
    word.insert(0, "./");  // not taken for an option where the command is pasted
  }
  // An empty word fails this test and ends up as '', which a shell still reads as one argument.
  if (!word.empty() && std::all_of(word.begin(), word.end(), needsNoQuoting)) {
    return word;
  }
  // Plain single quotes cannot carry escapes, so one unshowable character puts the whole word in
  // the $'...' form.
  if (!allShowable(word)) {
    return ansiCQuoted(word);
  }
  std::string quoted = "'";
  for (char c : word) {
    // A single quote cannot stand inside '...', so the quoting is closed, the quote is given in
    // double quotes, and the quoting is reopened: it's becomes 'it'"'"'s'.
    quoted += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  }
  return quoted + "'";
}

std::optional<std::string> keyHint(std::string_view error, const std::string& keyPath,
                                   const std::optional<core::KeyFileKind>& kind,
                                   bool passphraseCouldBeGiven) {
  // The error is matched by its exact text, so other failures get no hint even when the kind is
  // known.
  if (error != core::kInvalidKeyFormatText) {
    return std::nullopt;
  }
  if (!kind) {
    return std::nullopt;
  }
  std::optional<std::string> hint = decryptHint(*kind, keyPath, passphraseCouldBeGiven);
  if (!hint) {
    return std::nullopt;
  }
  return "velmora-decrypt: hint: " + *hint;
}

// Takes no error to check: a public form without a mark simply yields nothing.
std::optional<std::string> publicKeyHint(std::string_view keyText, const std::string& keyPath) {
  std::optional<std::string> hint = sealHint(core::describeKeyText(keyText), keyPath);
  if (!hint) {
    return std::nullopt;
  }
  return "velmora-seal: hint: " + *hint;
}

}  // namespace cli
