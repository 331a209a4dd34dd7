#include "decryptor/decryptor.hpp"

#include <string_view>
#include <system_error>

#include "core/decrypt.hpp"
#include "core/slice_pool.hpp"

namespace core {
namespace {

shell::DialogOptions pickerOptions(std::string title, std::vector<shell::FileFilter> filters) {
  shell::DialogOptions options;
  options.title = std::move(title);
  options.filters = std::move(filters);
  return options;
}

// The page can call a picker before the startup hook has run: that is an
// error for the page to show, not a reason to stop.
template <class Show>
void showDialog(const std::shared_ptr<const shell::Context>& ctx, shell::Answer<std::string> answer,
                Show show) {
  if (!ctx) {
    answer(common::fail("window is not ready"));
    return;
  }
  show(ctx->dialogs(), std::move(answer));
}

}  // namespace

Decryptor::Decryptor(std::unique_ptr<SlicePool> pool) : pool_(std::move(pool)) {}

Decryptor::~Decryptor() = default;

void Decryptor::OnStartup(std::shared_ptr<const shell::Context> ctx) {
  std::string line = "ctx: " + (ctx ? ctx->describe() : std::string("<nil>")) + "\n";
  {
    std::lock_guard lock(ctxMutex_);
    ctx_ = std::move(ctx);
  }
  // Straight to fd 1 in one write, so the line reaches a pipe or a file at
  // once, with no stdio buffer in between.
  writeStandardOutput(line);
}

void Decryptor::SelectPrivateKeyFile(shell::Answer<std::string> answer) {
  showDialog(context(), std::move(answer), [](shell::DialogFacility& dialogs, auto answered) {
    dialogs.openFile(pickerOptions("Select Private Key File", {{"PEM Files", "*.pem"}}),
                     std::move(answered));
  });
}

void Decryptor::SelectEncryptedFile(shell::Answer<std::string> answer) {
  showDialog(context(), std::move(answer), [](shell::DialogFacility& dialogs, auto answered) {
    dialogs.openFile(pickerOptions("Select Encrypted Zip File", {{"Encrypted Zip", "*.zip"}}),
                     std::move(answered));
  });
}

void Decryptor::SelectOutputDirectory(shell::Answer<std::string> answer) {
  showDialog(context(), std::move(answer), [](shell::DialogFacility& dialogs, auto answered) {
    dialogs.openDirectory(pickerOptions("Select Output Directory", {}), std::move(answered));
  });
}

common::Result<void> Decryptor::DecryptHybridZip(std::string packagePath, std::string keyPath,
                                                 std::string outputFolder) {
  // A quit ends a running decryption, which then writes nothing. A call made
  // before the startup hook ran has no context to hear the quit through.
  DecryptOptions options;
  options.pool = pool_.get();
  if (const auto ctx = context())
    options.stop = ctx->quitting();
  auto written = decryptHybridZip(packagePath, keyPath, outputFolder, options);
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  return {};
}

std::shared_ptr<const shell::Context> Decryptor::context() const {
  std::lock_guard lock(ctxMutex_);
  return ctx_;
}

std::unique_ptr<Decryptor> NewDecryptor() {
  std::unique_ptr<SlicePool> pool;
  try {
    pool = std::make_unique<SlicePool>();
  } catch (const std::system_error&) {
    // Not one thread could start: decryptions make do without the pool.
  }
  return std::make_unique<Decryptor>(std::move(pool));
}

}  // namespace core
