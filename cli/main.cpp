// velmora-decrypt PACKAGE KEYFILE OUTDIR: the decryption core from the
// command line. Standard output carries only the package listing, so it can
// be piped; everything meant for the person goes to standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/interrupt.hpp"
#include "cli/key_hint.hpp"
#include "cli/out_of_memory.hpp"
#include "cli/passphrase_source.hpp"
#include "cli/progress.hpp"
#include "common/output.hpp"
#include "common/terminal_text.hpp"
#include "core/decrypt.hpp"
#include "core/error_texts.hpp"
#include "core/slice_pool.hpp"

namespace {

constexpr std::string_view kHelp =
    "usage: velmora-decrypt [-q] [--passphrase-fd N] [--] PACKAGE KEYFILE OUTDIR\n"
    "\n"
    "Decrypts a hybrid zip package with an RSA private key and writes the\n"
    "inner archive into OUTDIR, named after the folder of its first entry.\n"
    "\n"
    "  PACKAGE   the encrypted package (a zip holding encrypted_key.bin and\n"
    "            encrypted_data.bin)\n"
    "  KEYFILE   the private key, PEM, PKCS #8 (\"PRIVATE KEY\"), or PKCS #8\n"
    "            protected by a passphrase (\"ENCRYPTED PRIVATE KEY\"), which is\n"
    "            asked for on the terminal\n"
    "  OUTDIR    the folder to write into; it must exist\n"
    "\n"
    "Each package entry is listed on standard output as it is read. On success\n"
    "the path of the file written goes to standard error. When standard error\n"
    "is a terminal and the sealed data is larger than 64 MiB, a progress line\n"
    "shows there while it is decrypted.\n"
    "\n"
    "  -q, --quiet    no progress line and no \"wrote\" line; errors still show\n"
    "      --passphrase-fd N\n"
    "                 read the key's passphrase from descriptor N (its first\n"
    "                 line) instead of asking on the terminal\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when decryption fails, 2 on wrong usage,\n"
    "128 + the signal's number when a signal ends it.\n";

constexpr cli::Program kProgram{
    .name = "velmora-decrypt", .help = kHelp, .version = VELMORA_VERSION};

// OUTDIR looked at before any work: the core finds a missing one only at
// the end, once the whole package has been decrypted into the temporary
// folder, which may be too small for it. Where the file goes beneath
// OUTDIR is the package's to say, so nothing more than reaching it is
// asked here.
std::optional<common::Error> unreachableFolder(const std::string& path) {
  struct stat info {};
  int error = 0;
  if (::stat(path.c_str(), &info) != 0) {
    error = errno;
  } else if (!S_ISDIR(info.st_mode)) {
    error = ENOTDIR;
  } else if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    error = errno;
  }
  if (error == 0) {
    return std::nullopt;
  }
  return common::systemError("output folder", path, error);
}

// What the run did when it did not write the file: its error, and for a
// key file of the wrong kind what it holds.
int reportFailure(const common::Error& error, const std::string& keyPath,
                  const std::optional<core::KeyFileKind>& keyKind, bool passphraseCouldBeGiven,
                  int signal) {
  // These lines carry names from the package, which may hold line feeds.
  common::writeMessage(STDERR_FILENO, {"velmora-decrypt: ", error.message()});
  // Printable as it is, and not escaped: its commands are to be pasted.
  if (auto hint = cli::keyHint(error.message(), keyPath, keyKind, passphraseCouldBeGiven)) {
    common::writeAll(STDERR_FILENO, *hint + "\n");
  }
  return signal != 0 ? 128 + signal : 1;
}

// What the command line asks for, once read.
struct CommandLine {
  std::vector<std::string> paths;  // PACKAGE KEYFILE OUTDIR
  bool quiet = false;
  std::optional<int> passphraseFd;
};

// Decrypts as asked; the status to end with.
int run(const CommandLine& command) {
  const std::string& keyPath = command.paths[1];
  std::optional<cli::PassphraseDescriptor> passphraseDescriptor;
  if (command.passphraseFd) {
    passphraseDescriptor = cli::passphraseDescriptor(*command.passphraseFd);
  }
  cli::InterruptWatch interrupt("velmora-decrypt: " + std::string(core::kCancelledText));
  // Made after the watch, so that its threads inherit the blocked signals
  // and leave them to the watcher. Without a pool (no thread could start)
  // the decryption runs on the main thread.
  std::optional<core::SlicePool> pool;
  try {
    pool.emplace();
  } catch (const std::system_error&) {
  }
  core::DecryptOptions options;
  options.pool = pool ? &*pool : nullptr;
  options.stop = interrupt.token();
  options.passphrase = cli::passphraseSource(passphraseDescriptor, keyPath, interrupt.token());
  std::optional<core::KeyFileKind> keyKind;
  options.keyRefused = [&keyKind](const core::KeyFileKind& kind) { keyKind = kind; };
  std::optional<cli::ProgressLine> progress;
  if (!command.quiet && isatty(STDERR_FILENO)) {
    progress.emplace(cli::fdWriter(STDERR_FILENO));
    options.progress = [&progress](std::uint64_t done, std::uint64_t total) {
      progress->update(done, total);
    };
  }
  auto written = core::decryptHybridZip(command.paths[0], keyPath, command.paths[2], options);
  const int signal = interrupt.finished();
  if (progress) {
    progress->clear();
  }
  if (!written) {
    return reportFailure(written.error(), keyPath, keyKind, static_cast<bool>(options.passphrase),
                         signal);
  }
  if (!command.quiet) {
    // Put together without allocating: the file has its name, and an
    // allocation failing now would report as failed what is done.
    common::writeMessage(STDERR_FILENO, {"velmora-decrypt: wrote ", *written});
  }
  return 0;
}

}  // namespace

int decryptMain(int argc, char** argv) {
  // A reader of the listing that has gone (`| head -1`) must not cost the
  // output file: the listing just stops reaching it.
  cli::ignoreWriteSignals();
  CommandLine command;
  const cli::Option options[] = {cli::flag('q', "quiet", command.quiet),
                                 cli::passphraseFdOption(command.passphraseFd)};
  if (auto status =
          cli::readArguments(kProgram, options, cli::keepOperands(command.paths), argc, argv)) {
    return *status;
  }
  if (command.paths.size() != 3) {
    return cli::usageError(kProgram, "");
  }
  if (const std::optional<common::Error> unreachable = unreachableFolder(command.paths[2])) {
    common::writeMessage(STDERR_FILENO, {"velmora-decrypt: ", unreachable->message()});
    return 1;
  }
  return run(command);
}

int main(int argc, char** argv) {
  return cli::runReportingOutOfMemory("velmora-decrypt", decryptMain, argc, argv);
}
