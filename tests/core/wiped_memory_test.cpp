// Secrets of a decryption are wiped before their memory goes back to the
// heap: the AES key, and the plaintext kept in memory when no file can be
// made anywhere. Whatever is freed while a test watches is searched for
// them (tests/support/freed_memory.hpp).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <optional>

#include "common/unique_handle.hpp"
#include "core/decrypt.hpp"
#include "core/openssl_handles.hpp"
#include "core/plaintext.hpp"
#include "tests/support/files.hpp"
#include "tests/support/freed_memory.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

namespace {

using testsupport::FreedMemoryWatch;
using testsupport::TempDir;

using testsupport::TemporaryFolderIs;

TEST(WipedMemory, AesKeyIsNotLeftInFreedMemory) {
  EVP_PKEY* rsa = testsupport::rsaKey(1024);
  TempDir dir;
  const std::string out = dir.path() + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  const std::string key = dir.write("key.pem", testsupport::pkcs8Pem(rsa));
  const testsupport::SealedParts parts = testsupport::seal(rsa, testsupport::innerArchive({"X/a"}));
  const std::string package =
      dir.write("package.zip", testsupport::writeZip(testsupport::packageEntries(parts)));

  // The key the package wraps, unwrapped here into memory that is never freed.
  std::array<std::uint8_t, 512> aesKey{};
  std::size_t aesKeySize = aesKey.size();
  const core::PkeyContext ctx(EVP_PKEY_CTX_new(rsa, nullptr));
  ASSERT_TRUE(ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_decrypt(ctx.get(), aesKey.data(), &aesKeySize, parts.wrappedKey.data(),
                               parts.wrappedKey.size()) == 1);
  ASSERT_EQ(aesKeySize, 32u);

  std::optional<common::Result<std::string>> result;
  int holding = 0;
  {
    const FreedMemoryWatch watch(common::ByteView(aesKey.data(), aesKeySize));
    core::DecryptOptions options;
    options.writeLine = [](std::string_view) {};
    result = core::decryptHybridZip(package, key, out, options);
    holding = watch.blocksHoldingIt();
  }
  ASSERT_TRUE(*result) << result->error().message();
  EXPECT_EQ(holding, 0) << "freed blocks held the AES key";
}

// With neither the output folder nor the temporary folder there, the
// plaintext stays in memory; it is not authenticated, and once the call
// is over no copy of it may remain in memory given back, also where its
// buffer grew.
TEST(WipedMemory, PlaintextKeptInMemoryIsNotLeftInFreedMemory) {
  TempDir dir;
  const TemporaryFolderIs nowhere(dir.path() + "/no-temporary-folder");
  std::array<std::uint8_t, 16> marker{};
  for (std::size_t i = 0; i < marker.size(); ++i) {
    marker[i] = static_cast<std::uint8_t>(0xa5 ^ (i * 37));
  }
  // A marker every 4 KiB, so a copy of any part of it holds one.
  common::Bytes plaintext(std::size_t{3} << 20, 0x11);
  for (std::size_t at = 0; at + marker.size() <= plaintext.size(); at += 4096) {
    std::copy(marker.begin(), marker.end(), plaintext.begin() + static_cast<std::ptrdiff_t>(at));
  }

  int holding = 0;
  {
    const FreedMemoryWatch watch(marker);
    {
      core::Plaintext kept(dir.path() + "/no-output-folder");
      for (std::size_t at = 0; at < plaintext.size(); at += 65536) {
        kept.append(common::ByteView(plaintext).subspan(at, 65536));
      }
      (void)kept.close();
    }
    holding = watch.blocksHoldingIt();
  }
  EXPECT_EQ(holding, 0) << "freed blocks held the plaintext";
}

}  // namespace
