// velmora-keygen: makes the recipient's key pair, or shows the public half
// of one. The private key goes only into its new file; the public key goes
// to standard output, ready to send, and its fingerprint to standard error,
// for the person.
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/private_key.hpp"
#include "backend/core/private_key_state.hpp"
#include "backend/seal/key_pair.hpp"
#include "backend/seal/public_key.hpp"
#include "cli/secret_prompt.hpp"
#include "common/output.hpp"
#include "common/terminal_text.hpp"

namespace {

constexpr std::string_view kProgram = "velmora-keygen";

constexpr std::string_view kUsage =
    "usage: velmora-keygen [-b BITS] [--passphrase] -o KEYFILE\n"
    "       velmora-keygen -y KEYFILE\n";

constexpr std::string_view kHelp =
    "usage: velmora-keygen [-b BITS] [--passphrase] -o KEYFILE\n"
    "       velmora-keygen -y KEYFILE\n"
    "\n"
    "Makes a new RSA key pair for receiving hybrid zip packages. The private\n"
    "key is written to KEYFILE, which must not exist yet, readable by you\n"
    "alone; the public key is printed on standard output, to send to whoever\n"
    "seals packages for you. Its SHA-256 fingerprint goes to standard error,\n"
    "so that both of you can compare it.\n"
    "\n"
    "  -o KEYFILE      write the new private key here (PKCS #8 PEM)\n"
    "  -b BITS         the key size: 2048, 3072 (the default) or 4096\n"
    "  --passphrase    protect the private key with a passphrase, asked twice\n"
    "                  on the terminal\n"
    "  -y KEYFILE      print the public key of an existing private key\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 on failure, 2 on wrong usage.\n";

void fail(std::string_view message) {
  common::writeLine(STDERR_FILENO, std::string(kProgram) + ": " + std::string(message) + "\n");
}

// Prints the message, if there is one, above the usage text and returns the status for wrong
// usage, so main can return the call directly.
int usageError(std::string_view message) {
  if (!message.empty()) {
    fail(message);
  }
  common::writeAll(STDERR_FILENO, kUsage);
  return 2;
}

// Wipes the secret it holds however the program goes on.
struct Passphrase {
  std::string text;
  Passphrase() = default;
  // Declaring these also keeps the compiler from adding moves, so a Passphrase stays where it was
  // made and functions fill it through a reference.
  Passphrase(const Passphrase&) = delete;
  Passphrase& operator=(const Passphrase&) = delete;
  ~Passphrase() { OPENSSL_cleanse(text.data(), text.size()); }
};

// Fills `out` before the checks are made, so after a failure it may hold the first entry; the
// caller's object wipes that when it goes out of scope. An empty passphrase is refused only after
// both prompts.
common::Result<void> askPassphrase(Passphrase& out) {
  auto first = cli::readSecretFromTerminal("Passphrase for the new key: ");
  if (!first) {
    return common::fail(first.error());
  }
  out.text = std::move(*first);
  auto second = cli::readSecretFromTerminal("The same passphrase again: ");
  if (!second) {
    return common::fail(second.error());
  }
  // Held in a Passphrase so that the second entry is wiped on each return below, matching or not.
  Passphrase again;
  again.text = std::move(*second);
  if (out.text.empty()) {
    return common::fail("empty passphrase");
  }
  if (out.text != again.text) {
    return common::fail("passphrases do not match");
  }
  return {};
}

// The public key on standard output, its fingerprint on standard error.
int showPublicKey(EVP_PKEY* key) {
  // Both values are made before anything is printed, so a failure of either leaves standard output
  // empty.
  auto pem = seal::publicKeyPem(key);
  auto fingerprint = seal::publicKeyFingerprint(key);
  if (!pem || !fingerprint) {
    fail(!pem ? pem.error().message() : fingerprint.error().message());
    return 1;
  }
  common::writeAll(STDOUT_FILENO, *pem);
  common::writeAll(STDERR_FILENO,
                   std::string(kProgram) + ": SHA256 fingerprint " + *fingerprint + "\n");
  return 0;
}

int makeKey(const std::string& path, int bits, bool withPassphrase) {
  // Found now rather than after seconds of key generation; the exclusive
  // create below still guards against a file that appears meanwhile.
  struct stat existing {};
  // lstat does not follow links, so a symbolic link whose target is missing counts as an existing
  // file too. Should lstat fail for another reason than absence, the create below meets the
  // problem and reports it.
  if (::lstat(path.c_str(), &existing) == 0) {
    fail(common::systemError("open", path, EEXIST).message());
    return 1;
  }
  // Declared outside the `if` because privateKeyPem gets a view of its text further down, and the
  // text must live until then.
  Passphrase passphrase;
  if (withPassphrase) {
    if (auto asked = askPassphrase(passphrase); !asked) {
      fail(asked.error().message());
      return 1;
    }
  }
  // Comes after the prompts, so that a mistyped passphrase costs no key generation.
  auto key = seal::generateRsaKey(bits);
  if (!key) {
    fail(key.error().message());
    return 1;
  }
  // No passphrase is passed as nullopt, not as empty text; askPassphrase has already refused an
  // empty one.
  auto pem = seal::privateKeyPem(
      key->state().key.get(),
      withPassphrase ? std::optional<std::string_view>(passphrase.text) : std::nullopt);
  if (!pem) {
    fail(pem.error().message());
    return 1;
  }
  auto created = seal::createKeyFile(path, *pem);
  // Wiped before the result is looked at, so the private key's text is cleared whether or not the
  // file could be created.
  OPENSSL_cleanse(pem->data(), pem->size());
  if (!created) {
    fail(created.error().message());
    return 1;
  }
  // The public key appears only once the private key is in its file. If showing it fails, the
  // status is 1 but the new key file remains.
  return showPublicKey(key->state().key.get());
}

}  // namespace

// Arguments are read left to right and the first one that settles the outcome wins: -h after an
// unknown option is not reached. A repeated -o, -y or -b replaces the earlier value. Which mode
// runs is decided only after the loop, so options may come in any order.
int main(int argc, char** argv) {
  std::optional<std::string> output;
  std::optional<std::string> existing;
  int bits = 3072;
  bool withPassphrase = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves `i` on, so the loop does not read the value as an option. The next argument is taken
    // whatever it looks like: `-o -y` names the output file "-y".
    const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "-h" || arg == "--help") {
      common::writeAll(STDOUT_FILENO, kHelp);
      return 0;
    }
    if (arg == "-V" || arg == "--version") {
      common::writeAll(STDOUT_FILENO, "velmora-keygen " VELMORA_VERSION "\n");
      return 0;
    }
    if (arg == "--passphrase") {
      withPassphrase = true;
    } else if (arg == "-o" || arg == "-y" || arg == "-b") {
      const char* given = value();
      if (given == nullptr) {
        return usageError("option " + std::string(arg) + " needs an argument");
      }
      if (arg == "-o") {
        output = given;
      } else if (arg == "-y") {
        existing = given;
      } else {
        const std::string_view text = given;
        // The whole argument must be the number: "2048x" parses as 2048 but stops before the x,
        // and is refused.
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), bits);
        if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() ||
            !seal::isOfferedKeySize(bits)) {
          return usageError("-b takes 2048, 3072 or 4096");
        }
      }
    } else if (arg.size() > 1 && arg.front() == '-') {
      // A lone "-" is too short for this branch and is reported as an unexpected argument.
      return usageError("unknown option " + std::string(arg));
    } else {
      return usageError("unexpected argument " + std::string(arg));
    }
  }
  if (output && existing) {
    return usageError("-o and -y do not go together");
  }
  if (existing) {
    if (withPassphrase) {
      return usageError("--passphrase goes only with -o");
    }
    auto key = backend::loadPrivateKey(*existing);
    if (!key) {
      fail(key.error().message());
      return 1;
    }
    return showPublicKey(key->state().key.get());
  }
  // Neither mode was chosen; the empty message makes usageError print the usage text alone.
  if (!output) {
    return usageError("");
  }
  return makeKey(*output, bits, withPassphrase);
}
