// Tessmark Velmora: one window hosting the decrypt page, one Decryptor
// behind it. Reads no command line, environment or settings file.
#include <execinfo.h>
#include <unistd.h>

#include <array>
#include <string>

#include "backend/decryptor/bound_methods.hpp"
#include "shell/app.hpp"
#include "shell/assets/asset_tree.hpp"

namespace {

// The error's text, then the calls in progress, then status 2.
[[noreturn]] void failRun(const common::Error& error) {
  const std::string line = error.message() + "\n";
  [[maybe_unused]] auto written = write(STDERR_FILENO, line.data(), line.size());
  std::array<void*, 64> frames{};
  const int depth = backtrace(frames.data(), int(frames.size()));
  backtrace_symbols_fd(frames.data(), depth, STDERR_FILENO);
  _exit(2);
}

}  // namespace

int main() {
  auto decryptor = backend::NewDecryptor();

  shell::WindowSettings settings;
  settings.title = "Tessmark Velmora";
  settings.width = 1024;
  settings.height = 786;
  settings.frameless = false;
  settings.resizable = true;
  settings.contextMenu = true;
  settings.assets = &shell::embeddedAssets();
  settings.onStartup = [app = decryptor.get()](std::shared_ptr<const shell::Context> ctx) {
    app->OnStartup(std::move(ctx));
  };
  settings.bridge.bindService("backend", "Decryptor", *decryptor);

  if (auto ran = shell::run(std::move(settings)); !ran)
    failRun(ran.error());
  return 0;
}
