// velmora-seal PUBLICKEY INPUT OUTPUT: seals a ZIP archive for the holder
// of the private key, as a hybrid zip that velmora-decrypt opens.
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/interrupt.hpp"
#include "cli/key_hint.hpp"
#include "cli/out_of_memory.hpp"
#include "common/output.hpp"
#include "common/terminal_text.hpp"
#include "seal/public_key.hpp"
#include "seal/seal.hpp"

namespace {

constexpr std::string_view kHelp =
    "usage: velmora-seal [-f] [-q] [--] PUBLICKEY INPUT OUTPUT\n"
    "\n"
    "Seals the ZIP archive INPUT for the holder of the private key that\n"
    "belongs to PUBLICKEY, and writes the hybrid zip to OUTPUT, replacing\n"
    "what was there only once it is complete.\n"
    "\n"
    "  PUBLICKEY  the recipient's RSA public key, 2048 bits or more: PEM\n"
    "             (\"PUBLIC KEY\", as velmora-keygen prints it, or \"RSA PUBLIC\n"
    "             KEY\"), an X.509 certificate, or an OpenSSH ssh-rsa key\n"
    "             (id_rsa.pub)\n"
    "  INPUT      the ZIP archive to seal; velmora-decrypt names it after the\n"
    "             folder of its first entry\n"
    "  OUTPUT     the package to write\n"
    "\n"
    "An INPUT that velmora-decrypt would refuse, or would write under a name\n"
    "with no folder in it, is refused here too.\n"
    "\n"
    "  -f, --force    seal such an INPUT anyway, with a warning\n"
    "  -q, --quiet    no \"wrote\" line and no certificate subject; warnings\n"
    "                 and errors still show\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 on failure, 2 on wrong usage,\n"
    "128 + the signal's number when a signal ends it.\n";

constexpr cli::Program kProgram{.name = "velmora-seal", .help = kHelp, .version = VELMORA_VERSION};

// One line of the tool's own, escaped on every stream as velmora-decrypt's
// are. Given in parts, it is put together as it is written, with nothing
// allocated: the line after the package has taken its name must go out.
template <class... Parts>
void say(const Parts&... parts) {
  common::writeMessage(STDERR_FILENO,
                       {std::string_view("velmora-seal: "), std::string_view(parts)...});
}

// The key to seal to, read once from PUBLICKEY; on failure, the reason and
// the hint the same bytes give are shown.
std::optional<seal::Recipient> recipientOf(const std::string& path) {
  auto text = seal::readPublicKeyFile(path);
  if (!text) {
    say(text.error().message());
    return std::nullopt;
  }
  auto recipient = seal::parseRecipient(*text, path);
  if (!recipient) {
    say(recipient.error().message());
    if (recipient.error().message() == seal::kInvalidPublicKeyFormatText) {
      if (auto hint = cli::publicKeyHint(*text, path)) {
        common::writeAll(STDERR_FILENO, *hint + "\n");
      }
    }
    return std::nullopt;
  }
  return std::move(*recipient);
}

// Seals INPUT for the key in PUBLICKEY into OUTPUT; the status to end with.
int run(const std::vector<std::string>& paths, bool force, bool quiet) {
  // Before anything starts a thread: the writer's must not take the signals.
  cli::InterruptWatch interrupt("velmora-seal: " + std::string(seal::kSealCancelledText));
  auto recipient = recipientOf(paths[0]);
  if (!recipient) {
    return 1;
  }
  auto fingerprint = seal::publicKeyFingerprint(recipient->key.get());
  if (!fingerprint) {
    say(fingerprint.error().message());
    return 1;
  }
  if (recipient->certificateSubject && !quiet) {
    say("certificate subject: ", *recipient->certificateSubject);
  }
  bool refused = false;
  seal::SealOptions options;
  options.stop = interrupt.token();
  options.acceptProblem = [&](std::string_view problem) {
    if (force) {
      say("warning: ", problem);
    }
    refused = !force;
    return force;
  };
  const auto sealed = seal::sealArchive(recipient->key.get(), paths[1], paths[2], options);
  const int signal = interrupt.finished();
  if (!sealed) {
    say(sealed.error().message(), refused ? " (--force seals it anyway)" : "");
    return signal != 0 ? 128 + signal : 1;
  }
  if (!quiet) {
    say("wrote ", paths[2], " for the key with SHA256 fingerprint ", *fingerprint);
  }
  return 0;
}

}  // namespace

int sealMain(int argc, char** argv) {
  cli::ignoreWriteSignals();
  std::vector<std::string> paths;
  bool force = false;
  bool quiet = false;
  const cli::Option options[] = {cli::flag('f', "force", force), cli::flag('q', "quiet", quiet)};
  if (auto status = cli::readArguments(kProgram, options, cli::keepOperands(paths), argc, argv)) {
    return *status;
  }
  if (paths.size() != 3) {
    return cli::usageError(kProgram, "");
  }
  return run(paths, force, quiet);
}

int main(int argc, char** argv) {
  return cli::runReportingOutOfMemory("velmora-seal", sealMain, argc, argv);
}
