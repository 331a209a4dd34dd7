/*
 * Encrypts a message with AES-GCM through OpenSSL, piece by piece, and yields its tag. Creation
 * ties one key and nonce to a cipher context; updates then continue the same message in order, and
 * finishing closes it, so a further message needs a new sealer.
 */
#include "seal/gcm_sealer.hpp"

#include <algorithm>
#include <climits>
#include <string>

#include "core/error_texts.hpp"

namespace seal {
namespace {

// EVP_EncryptUpdate takes an int length.
constexpr std::size_t kSlice = std::size_t{1} << 30;

}  // namespace

common::Result<GcmSealer> GcmSealer::create(common::ByteView key, common::ByteView nonce) {
  auto cipher = core::aesGcmCipher(key.size());
  if (!cipher) {
    return common::fail(cipher.error());
  }
  if (nonce.size() != core::kNonceSize) {
    return common::fail("invalid aes-gcm nonce size " + std::to_string(nonce.size()));
  }
  core::CipherContext context(EVP_CIPHER_CTX_new());
  // The cipher comes first, then the nonce length, and only then key and nonce, because OpenSSL
  // reads as many nonce bytes as the length set by then.
  if (!context || EVP_EncryptInit_ex(context.get(), *cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(core::kNonceSize),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return common::fail(std::string(core::kGcmSetupFailed));
  }
  return GcmSealer(std::move(context));
}

common::Result<void> GcmSealer::update(common::ByteView plain, std::uint8_t* out) {
  for (std::size_t pos = 0; pos < plain.size();) {
    const std::size_t slice = std::min(kSlice, plain.size() - pos);
    int written = 0;
    // GCM output is as long as its input, so out needs room for plain.size() bytes. An input of
    // 2.5 GiB goes in slices of 1, 1 and 0.5 GiB.
    if (EVP_EncryptUpdate(context_.get(), out + pos, &written, plain.data() + pos,
                          static_cast<int>(slice)) != 1 ||
        static_cast<std::size_t>(written) != slice) {
      return common::fail("aes-gcm encryption failed");
    }
    pos += slice;
  }
  return {};
}

common::Result<GcmTag> GcmSealer::finish() {
  std::uint8_t none[16];
  int written = 0;
  GcmTag tag{};
  // The tag exists only after the final call, which adds no ciphertext in GCM.
  if (EVP_EncryptFinal_ex(context_.get(), none, &written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(core::kTagSize),
                          tag.data()) != 1) {
    return common::fail("aes-gcm encryption failed");
  }
  return tag;
}

}  // namespace seal
