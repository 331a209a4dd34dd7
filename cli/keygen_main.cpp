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
#include <stop_token>
#include <string>
#include <string_view>

#include "cli/arguments.hpp"
#include "cli/interrupt.hpp"
#include "cli/passphrase_source.hpp"
#include "cli/secret_prompt.hpp"
#include "common/output.hpp"
#include "common/terminal_text.hpp"
#include "core/private_key.hpp"
#include "core/private_key_state.hpp"
#include "seal/key_pair.hpp"
#include "seal/public_key.hpp"

namespace {

constexpr std::string_view kName = "velmora-keygen";

constexpr std::string_view kHelp =
    "usage: velmora-keygen [-b BITS] [--passphrase | --passphrase-fd N] -o KEYFILE\n"
    "       velmora-keygen [--passphrase-fd N] -y KEYFILE\n"
    "\n"
    "Makes a new RSA key pair for receiving hybrid zip packages. The private\n"
    "key is written to KEYFILE, which must not exist yet, readable by you\n"
    "alone; the public key is printed on standard output, to send to whoever\n"
    "seals packages for you. Its SHA-256 fingerprint goes to standard error,\n"
    "so that both of you can compare it.\n"
    "\n"
    "  -o KEYFILE      write the new private key here (PKCS #8 PEM); never\n"
    "                  to standard output\n"
    "  -b BITS         the key size: 2048, 3072 (the default) or 4096\n"
    "  --passphrase    protect the private key with a passphrase, asked twice\n"
    "                  on the terminal\n"
    "  --passphrase-fd N\n"
    "                  read the passphrase from descriptor N (its first line)\n"
    "                  instead: the new key's, or with -y the key's own\n"
    "  -y KEYFILE      print the public key of an existing private key; the\n"
    "                  passphrase of a protected one is asked on the terminal\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 on failure, 2 on wrong usage,\n"
    "128 + the signal's number when a signal ends it.\n";

constexpr const char* kEmptyPassphrase = "empty passphrase";
constexpr const char* kPassphrasesDiffer = "passphrases do not match";

// How many times the terminal asks for the new key's passphrase when the
// answer is empty or the two entries differ.
constexpr int kPassphraseTries = 3;

void fail(std::string_view message) {
  common::writeLine(STDERR_FILENO, std::string(kName) + ": " + std::string(message) + "\n");
}

constexpr cli::Program kProgram{.name = kName, .help = kHelp, .version = VELMORA_VERSION};

struct Options {
  std::optional<std::string> output;
  std::optional<std::string> existing;
  int bits = 3072;
  bool withPassphrase = false;
  std::optional<int> passphraseFd;
};

// Wipes the secret it holds however the program goes on.
struct Passphrase {
  std::string text;
  Passphrase() = default;
  Passphrase(const Passphrase&) = delete;
  Passphrase& operator=(const Passphrase&) = delete;
  ~Passphrase() { wipe(); }
  void wipe() { OPENSSL_cleanse(text.data(), text.size()); }
  // Takes the secret's buffer; the one it had held is wiped first, as the
  // move hands it to `secret`, which is freed unwiped.
  void take(std::string&& secret) {
    wipe();
    text = std::move(secret);
  }
};

common::Result<void> askPassphraseOnce(Passphrase& out, std::stop_token stop) {
  auto first = cli::readSecretFromTerminal("Passphrase for the new key: ", stop);
  if (!first) {
    return common::fail(first.error());
  }
  out.take(std::move(*first));
  if (out.text.empty()) {
    return common::fail(kEmptyPassphrase);
  }
  auto second = cli::readSecretFromTerminal("The same passphrase again: ", stop);
  if (!second) {
    return common::fail(second.error());
  }
  Passphrase again;
  again.take(std::move(*second));
  if (out.text != again.text) {
    return common::fail(kPassphrasesDiffer);
  }
  return {};
}

// On the terminal a slip is asked again, as passwd does; a script's one
// line is taken as it is.
common::Result<void> newKeyPassphrase(Passphrase& out,
                                      const std::optional<cli::PassphraseDescriptor>& descriptor,
                                      std::stop_token stop) {
  if (descriptor) {
    auto read = cli::readSecretFromDescriptor(*descriptor);
    if (!read) {
      return common::fail(read.error());
    }
    out.take(std::move(*read));
    return out.text.empty() ? common::fail(kEmptyPassphrase) : common::Result<void>();
  }
  for (int attempt = 1;; ++attempt) {
    auto asked = askPassphraseOnce(out, stop);
    const bool slip = !asked && (asked.error().message() == kEmptyPassphrase ||
                                 asked.error().message() == kPassphrasesDiffer);
    if (asked || !slip || attempt == kPassphraseTries) {
      return asked;
    }
    cli::tellTerminal(std::string(kName) + ": " + asked.error().message() + "; try again");
  }
}

// The public key on standard output, its fingerprint on standard error.
common::Result<void> showPublicKey(EVP_PKEY* key) {
  auto pem = seal::publicKeyPem(key);
  if (!pem) {
    return common::fail(pem.error());
  }
  auto fingerprint = seal::publicKeyFingerprint(key);
  if (!fingerprint) {
    return common::fail(fingerprint.error());
  }
  common::writeAll(STDOUT_FILENO, *pem);
  common::writeAll(STDERR_FILENO,
                   std::string(kName) + ": SHA256 fingerprint " + *fingerprint + "\n");
  return {};
}

common::Result<void> makeKey(const Options& options,
                             const std::optional<cli::PassphraseDescriptor>& descriptor,
                             std::stop_token stop) {
  const std::string& path = *options.output;
  // Found now rather than after seconds of key generation; the exclusive
  // create below still guards against a file that appears meanwhile.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    return common::fail(common::systemError("open", path, EEXIST));
  }
  Passphrase passphrase;
  const bool withPassphrase = options.withPassphrase || descriptor;
  if (withPassphrase) {
    if (auto given = newKeyPassphrase(passphrase, descriptor, stop); !given) {
      return given;
    }
  }
  auto key = seal::generateRsaKey(options.bits, stop);
  if (!key) {
    return common::fail(key.error());
  }
  auto pem = seal::privateKeyPem(
      key->state().key.get(),
      withPassphrase ? std::optional<std::string_view>(passphrase.text) : std::nullopt);
  if (!pem) {
    return common::fail(pem.error());
  }
  auto created = seal::createKeyFile(path, *pem);
  OPENSSL_cleanse(pem->data(), pem->size());
  if (!created) {
    return created;
  }
  return showPublicKey(key->state().key.get());
}

common::Result<void> showExistingKey(const std::string& path,
                                     const std::optional<cli::PassphraseDescriptor>& descriptor,
                                     std::stop_token stop) {
  core::PassphraseSource passphrase = cli::passphraseSource(descriptor, path, stop);
  if (!passphrase) {
    passphrase = [] {
      return common::Result<std::string>(common::fail(
          "no terminal to ask for the key's passphrase; give it with --passphrase-fd N"));
    };
  }
  auto key = core::loadPrivateKey(path, passphrase);
  if (!key) {
    return common::fail(key.error());
  }
  return showPublicKey(key->state().key.get());
}

// The options, or the status to end with at once (help, version, usage).
std::optional<int> parseOptions(int argc, char** argv, Options& options) {
  const auto keep = [](std::optional<std::string>& path) {
    return [&path](std::string_view value) {
      path = value;
      return common::Result<void>();
    };
  };
  const cli::TakeValue bits = [&options](std::string_view given) -> common::Result<void> {
    const auto parsed = std::from_chars(given.data(), given.data() + given.size(), options.bits);
    if (parsed.ec != std::errc() || parsed.ptr != given.data() + given.size() ||
        !seal::isOfferedKeySize(options.bits)) {
      return common::fail("-b takes 2048, 3072 or 4096");
    }
    return {};
  };
  const cli::Option taken[] = {
      {.shortName = 'o', .needs = "an argument", .take = keep(options.output)},
      {.shortName = 'y', .needs = "an argument", .take = keep(options.existing)},
      {.shortName = 'b', .needs = "an argument", .take = bits},
      cli::flag(0, "passphrase", options.withPassphrase),
      cli::passphraseFdOption(options.passphraseFd),
  };
  // A key pair takes no operands.
  const cli::TakeValue operand = [](std::string_view word) {
    return common::Result<void>(common::fail("unexpected argument " + std::string(word)));
  };
  return cli::readArguments(kProgram, taken, operand, argc, argv);
}

// Which options go together; the status to end with when they do not.
std::optional<int> refuseCombination(const Options& options) {
  if (options.output && options.existing) {
    return cli::usageError(kProgram, "-o and -y do not go together");
  }
  if (options.existing && options.withPassphrase) {
    return cli::usageError(kProgram, "--passphrase goes only with -o");
  }
  // "-" names standard output to most tools; a private key never goes
  // there, nor into a file of that name someone meant as standard output.
  if (options.output == "-") {
    return cli::usageError(kProgram,
                           "-o - would write the private key to standard output; name a file");
  }
  if (!options.output && !options.existing) {
    return cli::usageError(kProgram, "");
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit or a reader that has gone makes a write fail, and the
  // key file is removed, rather than the process ending with half a key.
  cli::ignoreWriteSignals();
  Options options;
  if (auto status = parseOptions(argc, argv, options)) {
    return *status;
  }
  if (auto status = refuseCombination(options)) {
    return *status;
  }
  std::optional<cli::PassphraseDescriptor> descriptor;
  if (options.passphraseFd) {
    descriptor = cli::passphraseDescriptor(*options.passphraseFd);
  }
  const std::string cancelled =
      std::string(kName) + (options.existing ? ": cancelled" : ": key generation cancelled");
  cli::InterruptWatch interrupt(cancelled);
  const common::Result<void> done =
      options.existing ? showExistingKey(*options.existing, descriptor, interrupt.token())
                       : makeKey(options, descriptor, interrupt.token());
  const int signal = interrupt.finished();
  if (done) {
    return 0;
  }
  if (signal != 0) {
    common::writeMessage(STDERR_FILENO, cancelled);
    return 128 + signal;
  }
  fail(done.error().message());
  return 1;
}
