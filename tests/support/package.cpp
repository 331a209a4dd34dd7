/*
 * Builds a package from the inside out: seal encrypts the inner archive and wraps its AES key,
 * then hybridZip writes both parts as entries of an outer ZIP.
 */
#include "tests/support/package.hpp"

#include "core/hybrid_zip_format.hpp"
#include "tests/support/keys.hpp"

namespace testsupport {

common::Bytes innerArchive(const std::vector<std::string>& names) {
  std::vector<ZipWriterEntry> entries;
  for (const std::string& name : names) {
    // Text differs with the name, so swapped entries can be told apart.
    const std::string content = "content of " + name + "\n";
    entries.push_back(
        {.name = name, .data = common::Bytes(content.begin(), content.end()), .method = 8});
  }
  return writeZip(entries);
}

SealedParts seal(EVP_PKEY* key, common::ByteView inner, std::size_t aesKeySize) {
  // PKCS #1 v1.5 padding takes at least 11 bytes, so a 512-bit RSA key wraps at most 53.
  const common::Bytes aesKey = randomBytes(aesKeySize);
  const bool usable = aesKeySize == 16 || aesKeySize == 24 || aesKeySize == 32;
  // No AES key of another size exists to seal with: any bytes stand in.
  return {rsaEncrypt(key, aesKey),
          usable ? sealAesGcm(aesKey, inner)
                 : randomBytes(core::kNonceSize + inner.size() + core::kTagSize)};
}

std::vector<ZipWriterEntry> packageEntries(const SealedParts& parts, std::uint16_t method) {
  return {{.name = std::string(core::kWrappedKeyName), .data = parts.wrappedKey, .method = method},
          {.name = std::string(core::kSealedDataName), .data = parts.sealedData, .method = method}};
}

common::Bytes hybridZip(EVP_PKEY* key, common::ByteView inner, std::uint16_t method) {
  // The AES key is 32 bytes by default and new per call, so equal inputs give different packages.
  return writeZip(packageEntries(seal(key, inner), method));
}

}  // namespace testsupport
