// The one service the page reaches: three pickers that open the system's
// file dialogs and the decrypt operation, plus the startup hook that hands
// over the shell's context.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/error.hpp"
#include "shell/core/context.hpp"

namespace core {

class SlicePool;

class Decryptor {
 public:
  // `pool` runs the large passes of every decryption; null: each runs on
  // threads of its own.
  explicit Decryptor(std::unique_ptr<SlicePool> pool = nullptr);
  ~Decryptor();
  Decryptor(const Decryptor&) = delete;
  Decryptor& operator=(const Decryptor&) = delete;

  // The startup hook, run once on a task of its own; not callable from the
  // page. Prints "ctx: <context>" on standard output.
  void OnStartup(std::shared_ptr<const shell::Context> ctx);

  // Each answers with the chosen path, or empty text when the user
  // cancelled, once its dialog has closed; nothing waits meanwhile.
  void SelectPrivateKeyFile(shell::Answer<std::string> answer);
  void SelectEncryptedFile(shell::Answer<std::string> answer);
  void SelectOutputDirectory(shell::Answer<std::string> answer);

  common::Result<void> DecryptHybridZip(std::string packagePath, std::string keyPath,
                                        std::string outputFolder);

  // What the bridge publishes to the page. Defined in bound_methods.hpp,
  // where the service meets the shell, so that this header needs nothing of
  // the bridge.
  static constexpr auto boundMethods();

 private:
  std::shared_ptr<const shell::Context> context() const;

  // Written once by the startup hook, read by pickers on other threads.
  // A plain lock rather than std::atomic<std::shared_ptr>: libstdc++ 12's
  // load releases its internal lock with relaxed ordering right after reading
  // the pointer, and a window test in which pickers raced the startup hook
  // crashed once under AddressSanitizer with it.
  mutable std::mutex ctxMutex_;
  std::shared_ptr<const shell::Context> ctx_;
  std::unique_ptr<SlicePool> pool_;
};

// With the process's one slice pool, sized by the machine.
std::unique_ptr<Decryptor> NewDecryptor();

}  // namespace core
