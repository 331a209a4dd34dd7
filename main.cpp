// Tessmark Velmora: one window hosting the decrypt page, one Decryptor
// behind it. Reads no command line, environment or settings file.
#include <execinfo.h>
#include <unistd.h>

#include <array>

#include "app/window_settings.hpp"
#include "common/output.hpp"
#include "decryptor/decryptor.hpp"
#include "shell/app.hpp"
#include "shell/assets/asset_tree.hpp"

namespace {

// The error's text, then the calls in progress, then status 2.
[[noreturn]] void failRun(const common::Error& error) {
  common::writeAll(STDERR_FILENO, error.message() + "\n");
  std::array<void*, 64> frames{};
  const int depth = backtrace(frames.data(), static_cast<int>(frames.size()));
  backtrace_symbols_fd(frames.data(), depth, STDERR_FILENO);
  _exit(2);
}

}  // namespace

int main() {
  auto decryptor = core::NewDecryptor();
  if (auto ran = shell::run(app::windowSettings(*decryptor, shell::embeddedAssets())); !ran)
    failRun(ran.error());
  return 0;
}
