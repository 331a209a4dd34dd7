#include "core/aes_gcm.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "common/unique_handle.hpp"
#include "core/aes_gcm_cipher.hpp"
#include "core/error_texts.hpp"
#include "core/hybrid_zip_format.hpp"
#include "core/openssl_handles.hpp"

namespace core {
namespace {

// EVP_DecryptUpdate takes an int length; a slice this size also keeps the
// scratch buffer of the streaming form in cache.
constexpr std::size_t kSlice = std::size_t{1} << 20;

}  // namespace

struct GcmOpener::State {
  CipherContext ctx;
  std::array<std::uint8_t, kNonceSize> nonce{};
  std::size_t nonceSize = 0;
  // The last bytes seen after the nonce: the tag once the input ends.
  std::array<std::uint8_t, kTagSize> held{};
  std::size_t heldSize = 0;
  bool closed = false;
  common::Bytes scratch;  // plaintext on its way to a sink

  // Takes nonce bytes from the front of piece, starting the cipher once the
  // nonce is whole; returns what is left.
  common::Result<common::ByteView> takeNonce(common::ByteView piece) {
    if (nonceSize == kNonceSize) {
      return piece;
    }
    std::size_t take = std::min(kNonceSize - nonceSize, piece.size());
    if (take > 0) {
      std::memcpy(nonce.data() + nonceSize, piece.data(), take);
    }
    nonceSize += take;
    if (nonceSize == kNonceSize &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce.data()) != 1) {
      return common::fail(std::string(kGcmSetupFailed));
    }
    return piece.subspan(take);
  }

  // Feeds piece through the cipher, always keeping the last kTagSize bytes
  // of everything seen in held. Only those few bytes are ever copied; the
  // rest is decrypted where it lies.
  common::Result<void> feed(common::ByteView piece, const PlaintextSink& sink) {
    if (closed) {
      return common::fail("aes-gcm stream already closed");
    }
    common::Result<common::ByteView> rest = takeNonce(piece);
    if (!rest) {
      closed = true;
      return common::fail(rest.error());
    }
    piece = *rest;
    std::size_t total = heldSize + piece.size();
    if (total <= kTagSize) {
      if (!piece.empty()) {
        std::memcpy(held.data() + heldSize, piece.data(), piece.size());
      }
      heldSize = total;
      return {};
    }
    std::size_t release = total - kTagSize;
    std::size_t fromHeld = std::min(heldSize, release);
    std::size_t fromPiece = release - fromHeld;
    common::Result<void> done = decrypt(common::ByteView(held.data(), fromHeld), sink);
    if (done) {
      done = decrypt(piece.first(fromPiece), sink);
    }
    if (!done) {
      closed = true;
      return done;
    }
    std::memmove(held.data(), held.data() + fromHeld, heldSize - fromHeld);
    heldSize -= fromHeld;
    std::size_t keep = piece.size() - fromPiece;
    if (keep > 0) {
      std::memcpy(held.data() + heldSize, piece.data() + fromPiece, keep);
    }
    heldSize += keep;
    return {};
  }

  // Plaintext comes out in slices through a scratch buffer that stays in
  // cache, rather than into memory the sink would have to provide.
  common::Result<void> decrypt(common::ByteView in, const PlaintextSink& sink) {
    if (scratch.size() < std::min(kSlice, in.size())) {
      scratch.resize(std::min(kSlice, in.size()));
    }
    for (std::size_t pos = 0; pos < in.size();) {
      std::size_t slice = std::min(kSlice, in.size() - pos);
      int written = 0;
      if (EVP_DecryptUpdate(ctx.get(), scratch.data(), &written, in.data() + pos,
                            static_cast<int>(slice)) != 1) {
        return common::fail(std::string(kGcmDecryptFailed));
      }
      pos += slice;
      if (written > 0) {
        common::Result<void> taken =
            sink(common::ByteView(scratch.data(), static_cast<std::size_t>(written)));
        if (!taken) {
          return taken;
        }
      }
    }
    return {};
  }

  // Checks the held tag. GCM gives out no bytes at the end.
  common::Result<void> verify() {
    if (closed) {
      return common::fail("aes-gcm stream already closed");
    }
    closed = true;
    if (nonceSize < kNonceSize) {
      return common::fail(std::string(kCipherDataTooShort));
    }
    std::array<std::uint8_t, kTagSize> none{};
    int written = 0;
    if (heldSize < kTagSize ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            held.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), none.data(), &written) != 1) {
      return common::fail(std::string(kAuthenticationFailed));
    }
    return {};
  }
};

namespace {

common::Result<std::unique_ptr<GcmOpener::State>> newState(common::ByteView key) {
  auto cipher = aesGcmCipher(key.size());
  if (!cipher) {
    return common::fail(cipher.error());
  }
  auto state = std::make_unique<GcmOpener::State>();
  state->ctx.reset(EVP_CIPHER_CTX_new());
  // The nonce comes with the data; the key is set now so that a fault in
  // it shows before any data is read. 12 bytes is GCM's default nonce size.
  if (!state->ctx ||
      EVP_DecryptInit_ex(state->ctx.get(), *cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(state->ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(state->ctx.get(), nullptr, nullptr, key.data(), nullptr) != 1) {
    return common::fail(std::string(kGcmSetupFailed));
  }
  return state;
}

}  // namespace

common::Result<GcmOpener> GcmOpener::create(common::ByteView key) {
  common::Result<std::unique_ptr<State>> state = newState(key);
  if (!state) {
    return common::fail(state.error());
  }
  return GcmOpener(std::move(*state));
}

GcmOpener::GcmOpener(std::unique_ptr<State> state) : state_(std::move(state)) {}
GcmOpener::~GcmOpener() = default;
GcmOpener::GcmOpener(GcmOpener&&) noexcept = default;
GcmOpener& GcmOpener::operator=(GcmOpener&&) noexcept = default;

common::Result<void> GcmOpener::update(common::ByteView sealed, const PlaintextSink& sink) {
  return state_->feed(sealed, sink);
}

common::Result<void> GcmOpener::finish(const PlaintextSink&) {
  return state_->verify();
}

common::Result<common::Bytes> decryptAES(common::ByteView sealed, common::ByteView key) {
  common::Result<GcmOpener> opener = GcmOpener::create(key);
  if (!opener) {
    return common::fail(opener.error());
  }
  common::Bytes plain;
  if (sealed.size() > kNonceSize + kTagSize) {
    plain.reserve(sealed.size() - kNonceSize - kTagSize);
  }
  // Appending into reserved room touches each page of the result once;
  // writing into a sized buffer would first fill it with zeros.
  PlaintextSink append = [&plain](common::ByteView piece) -> common::Result<void> {
    plain.insert(plain.end(), piece.begin(), piece.end());
    return {};
  };
  common::Result<void> done = opener->update(sealed, append);
  if (done) {
    done = opener->finish(append);
  }
  if (!done) {
    return common::fail(done.error());
  }
  return plain;
}

}  // namespace core
