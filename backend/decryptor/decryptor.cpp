#include "backend/decryptor/decryptor.hpp"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "backend/decryptor/decrypt.hpp"

namespace backend {
namespace {

shell::DialogOptions pickerOptions(std::string title, std::vector<shell::FileFilter> filters) {
  shell::DialogOptions options;
  options.title = std::move(title);
  options.filters = std::move(filters);
  return options;
}

// One write(2) straight to fd 1: the line reaches a pipe or a file at once,
// with no stdio buffer in between.
void writeLine(std::string_view line) {
  while (!line.empty()) {
    ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void Decryptor::OnStartup(std::shared_ptr<const shell::Context> ctx) {
  std::string line = "ctx: " + (ctx ? ctx->describe() : std::string("<nil>")) + "\n";
  ctx_.store(std::move(ctx));
  writeLine(line);
}

common::Result<std::string> Decryptor::SelectPrivateKeyFile() {
  auto ctx = ctx_.load();
  if (!ctx) {
    return common::fail("window is not ready");
  }
  return ctx->dialogs().openFile(
      pickerOptions("Select Private Key File", {{"PEM Files", "*.pem"}}));
}

common::Result<std::string> Decryptor::SelectEncryptedFile() {
  auto ctx = ctx_.load();
  if (!ctx) {
    return common::fail("window is not ready");
  }
  return ctx->dialogs().openFile(
      pickerOptions("Select Encrypted Zip File", {{"Encrypted Zip", "*.zip"}}));
}

common::Result<std::string> Decryptor::SelectOutputDirectory() {
  auto ctx = ctx_.load();
  if (!ctx) {
    return common::fail("window is not ready");
  }
  return ctx->dialogs().openDirectory(pickerOptions("Select Output Directory", {}));
}

common::Result<void> Decryptor::DecryptHybridZip(std::string packagePath, std::string keyPath,
                                                 std::string outputFolder) {
  auto written = decryptHybridZip(packagePath, keyPath, outputFolder);
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  return {};
}

std::unique_ptr<Decryptor> NewDecryptor() {
  return std::make_unique<Decryptor>();
}

}  // namespace backend
