#include "core/gcm_parallel.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_handle.hpp"
#include "core/aes_gcm_cipher.hpp"
#include "core/error_texts.hpp"
#include "core/ghash_field.hpp"
#include "core/hybrid_zip_format.hpp"
#include "core/openssl_handles.hpp"

namespace core {
namespace {

using Block = std::array<std::uint8_t, 16>;

constexpr std::uint64_t kBlockSize = 16;
// EVP's lengths are ints.
constexpr std::size_t kMaxChunk = std::size_t{64} << 20;

struct Ciphers {
  const EVP_CIPHER* block;  // ECB, for the hash key and the tag's mask
  const EVP_CIPHER* counter;
  const EVP_CIPHER* gcm;  // fed the ciphertext as additional data: its hash
};

std::optional<Ciphers> ciphersForKeySize(std::size_t size) {
  switch (size) {
    case 16:
      return Ciphers{EVP_aes_128_ecb(), EVP_aes_128_ctr(), EVP_aes_128_gcm()};
    case 24:
      return Ciphers{EVP_aes_192_ecb(), EVP_aes_192_ctr(), EVP_aes_192_gcm()};
    case 32:
      return Ciphers{EVP_aes_256_ecb(), EVP_aes_256_ctr(), EVP_aes_256_gcm()};
    default:
      return std::nullopt;
  }
}

template <class T>
void wipe(T& secret) {
  OPENSSL_cleanse(&secret, sizeof secret);
}

// What the key gives the hash: H = E_K(0^128), and E_K(J0), the mask over
// the tag. Both are as secret as the key.
struct HashKeys {
  GhashBlock h;
  Block mask{};
  HashKeys() = default;
  HashKeys(const HashKeys&) = delete;
  HashKeys& operator=(const HashKeys&) = delete;
  ~HashKeys() {
    wipe(h);
    wipe(mask);
  }
};

// With a 96-bit nonce, J0 = nonce || 1.
Block initialCounter(const Block& nonceBlock, std::uint64_t blockOffset) {
  Block counter = nonceBlock;
  const auto value = static_cast<std::uint32_t>(1 + blockOffset);
  for (std::size_t i = 0; i < 4; ++i) {
    counter[12 + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  }
  return counter;
}

common::Result<void> deriveHashKeys(const Ciphers& ciphers, common::ByteView key,
                                    const Block& nonceBlock, HashKeys& keys) {
  std::array<std::uint8_t, 32> in{};
  std::memcpy(in.data() + 16, initialCounter(nonceBlock, 0).data(), 16);
  std::array<std::uint8_t, 32> out{};
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  const bool done =
      ctx && EVP_EncryptInit_ex(ctx.get(), ciphers.block, nullptr, key.data(), nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
      EVP_EncryptUpdate(ctx.get(), out.data(), &written, in.data(), static_cast<int>(in.size())) ==
          1 &&
      written == static_cast<int>(out.size());
  if (done) {
    keys.h = GhashBlock::fromBytes(std::span(out).first<16>());
    std::memcpy(keys.mask.data(), out.data() + 16, 16);
  }
  wipe(out);
  if (!done) {
    return common::fail(std::string(kGcmSetupFailed));
  }
  return {};
}

// GCM's length block: the bit lengths of the additional data and of the
// ciphertext.
GhashBlock lengthBlock(std::uint64_t additionalBytes, std::uint64_t ciphertextBytes) {
  return GhashBlock{additionalBytes * 8, ciphertextBytes * 8};
}

// Everything the slices of one opening share. Each slice writes only its
// own entry of `hashes`.
struct Opening {
  Ciphers ciphers;
  common::ByteView key;
  Block nonceBlock{};  // the nonce, zero-padded to a block
  std::uint64_t ciphertextSize = 0;
  SliceSizes sizes;
  const RangeReader& read;
  const RangeWriter& write;
  const SlicedOpenOptions& options;
  // GHASH of each slice as GMAC gives it: over the slice, zero-padded, then
  // its length block, with the mask taken off.
  std::vector<GhashBlock> hashes;
  std::mutex progressMutex;
  std::uint64_t done = 0;

  Opening(const Ciphers& c, common::ByteView k, const RangeReader& r, const RangeWriter& w,
          const SlicedOpenOptions& o)
      : ciphers(c), key(k), read(r), write(w), options(o) {}
  Opening(const Opening&) = delete;
  Opening& operator=(const Opening&) = delete;
  ~Opening() { OPENSSL_cleanse(hashes.data(), hashes.size() * sizeof(GhashBlock)); }

  std::uint64_t sliceStart(std::size_t index) const { return index * std::uint64_t{sizes.slice}; }
  std::size_t sliceLength(std::size_t index) const {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(sizes.slice, ciphertextSize - sliceStart(index)));
  }

  void report(std::size_t bytes) {
    if (options.progress) {
      std::lock_guard lock(progressMutex);
      done += bytes;
      options.progress(done);
    }
  }

  // Decrypts and hashes one slice, chunk by chunk: each chunk is hashed as
  // it came, then decrypted where it lies.
  common::Result<void> openSlice(std::size_t index, const HashKeys& keys,
                                 std::stop_token abandoned) {
    const std::uint64_t start = sliceStart(index);
    const std::size_t length = sliceLength(index);
    const Block counter = initialCounter(nonceBlock, 1 + start / kBlockSize);
    CipherContext ctr(EVP_CIPHER_CTX_new());
    CipherContext gmac(EVP_CIPHER_CTX_new());
    if (!ctr || !gmac ||
        EVP_DecryptInit_ex(ctr.get(), ciphers.counter, nullptr, key.data(), counter.data()) != 1 ||
        EVP_EncryptInit_ex(gmac.get(), ciphers.gcm, nullptr, key.data(), nonceBlock.data()) != 1) {
      return common::fail(std::string(kGcmSetupFailed));
    }
    common::Bytes buffer(std::min(sizes.chunk, length));
    for (std::size_t pos = 0; pos < length;) {
      if (options.stop.stop_requested() || abandoned.stop_requested()) {
        return common::fail(std::string(kCancelledText));
      }
      const std::span<std::uint8_t> chunk(buffer.data(), std::min(buffer.size(), length - pos));
      if (auto got = read(kNonceSize + start + pos, chunk); !got) {
        return got;
      }
      const int size = static_cast<int>(chunk.size());
      int written = 0;
      if (EVP_EncryptUpdate(gmac.get(), nullptr, &written, chunk.data(), size) != 1 ||
          EVP_DecryptUpdate(ctr.get(), chunk.data(), &written, chunk.data(), size) != 1 ||
          written != size) {
        return common::fail(std::string(kGcmDecryptFailed));
      }
      if (auto put = write(start + pos, chunk); !put) {
        return put;
      }
      pos += chunk.size();
      report(chunk.size());
    }
    Block tag{};
    int written = 0;
    const bool tagged = EVP_EncryptFinal_ex(gmac.get(), tag.data(), &written) == 1 &&
                        EVP_CIPHER_CTX_ctrl(gmac.get(), EVP_CTRL_GCM_GET_TAG,
                                            static_cast<int>(tag.size()), tag.data()) == 1;
    for (std::size_t i = 0; i < tag.size(); ++i) {
      tag[i] ^= keys.mask[i];
    }
    hashes[index] = GhashBlock::fromBytes(tag);
    wipe(tag);
    if (!tagged) {
      return common::fail(std::string(kGcmDecryptFailed));
    }
    return {};
  }

  // The hash of the whole ciphertext from those of its slices. A slice's
  // GMAC hash is (Y_i + L_i) H, where Y_i is the running hash over its
  // blocks and L_i its length block; with W_i = Y_i H, the whole message's
  // hash is sum of W_i H^(blocks after slice i), plus L H.
  GhashBlock joinedHash(const GhashBlock& h) const {
    GhashBlock sum;
    GhashBlock fullSlicePower = ghashPower(h, sizes.slice / kBlockSize);
    GhashBlock power;
    GhashBlock term;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      const std::size_t length = sliceLength(i);
      power = length == sizes.slice ? fullSlicePower
                                    : ghashPower(h, (length + kBlockSize - 1) / kBlockSize);
      term = ghashMultiply(lengthBlock(length, 0), h);
      term ^= hashes[i];
      sum = ghashMultiply(sum, power);
      sum ^= term;
    }
    sum ^= ghashMultiply(lengthBlock(0, ciphertextSize), h);
    wipe(fullSlicePower);
    wipe(power);
    wipe(term);
    return sum;
  }
};

// What ends the opening before anything is read, as on the one-thread
// path, where the stop is seen before the first read and the sizes only
// once the data has ended.
std::optional<std::string_view> refusedUnread(std::uint64_t sealedSize,
                                              const std::stop_token& stop) {
  if (stop.stop_requested()) {
    return kCancelledText;
  }
  if (sealedSize < kNonceSize) {
    return kCipherDataTooShort;
  }
  if (sealedSize < kNonceSize + kTagSize) {
    return kAuthenticationFailed;
  }
  if (sealedSize - kNonceSize - kTagSize > kMaxCiphertextSize) {
    return kGcmDecryptFailed;
  }
  return std::nullopt;
}

// Whether the tag is the one the slices' hashes, joined, give.
bool tagVerifies(const Opening& opening, const HashKeys& keys, const Block& tag) {
  GhashBlock hash = opening.joinedHash(keys.h);
  Block expected{};
  hash.toBytes(expected);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    expected[i] ^= keys.mask[i];
  }
  const bool verified = CRYPTO_memcmp(expected.data(), tag.data(), tag.size()) == 0;
  wipe(hash);
  wipe(expected);
  return verified;
}

}  // namespace

common::Result<void> openSealedInSlices(common::ByteView key, std::uint64_t sealedSize,
                                        const RangeReader& read, const RangeWriter& write,
                                        SlicePool& pool, const SlicedOpenOptions& options) {
  const std::optional<Ciphers> ciphers = ciphersForKeySize(key.size());
  if (!ciphers) {
    return common::fail(invalidAesKeySizeText(key.size()));
  }
  if (const std::optional<std::string_view> refused = refusedUnread(sealedSize, options.stop)) {
    return common::fail(std::string(*refused));
  }

  Opening opening(*ciphers, key, read, write, options);
  opening.ciphertextSize = sealedSize - kNonceSize - kTagSize;
  opening.sizes.slice =
      std::max<std::size_t>(kBlockSize, options.sizes.slice / kBlockSize * kBlockSize);
  opening.sizes.chunk = std::clamp<std::size_t>(options.sizes.chunk, 1, kMaxChunk);
  Block tag{};
  if (auto got = read(0, std::span(opening.nonceBlock).first<kNonceSize>()); !got) {
    return got;
  }
  if (auto got = read(sealedSize - kTagSize, tag); !got) {
    return got;
  }
  HashKeys keys;
  if (auto derived = deriveHashKeys(*ciphers, key, opening.nonceBlock, keys); !derived) {
    return derived;
  }

  const std::uint64_t slices =
      (opening.ciphertextSize + opening.sizes.slice - 1) / opening.sizes.slice;
  opening.hashes.resize(static_cast<std::size_t>(slices));
  const SlicePool::Task task = [&opening, &keys](std::size_t index, std::stop_token abandoned) {
    return opening.openSlice(index, keys, std::move(abandoned));
  };
  if (auto opened = pool.forEach(opening.hashes.size(), task); !opened) {
    return opened;
  }

  if (!tagVerifies(opening, keys, tag)) {
    return common::fail(std::string(kAuthenticationFailed));
  }
  return {};
}

}  // namespace core
