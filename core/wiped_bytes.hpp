// Bytes of key material: the key file, its decoded body, the key's DER, a
// new AES key. Every byte is wiped (OPENSSL_cleanse) before its memory is
// given back, also when the buffer grows and its old storage is freed, so no
// copy of a key is left behind in freed memory.
#pragma once

#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/bytes.hpp"

namespace core {

class WipedBytes {
 public:
  WipedBytes() = default;
  explicit WipedBytes(std::size_t size) : bytes_(size) {}
  ~WipedBytes() { wipe(); }
  // A vector's move hands its storage over: nothing is copied.
  WipedBytes(WipedBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  WipedBytes& operator=(WipedBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
    }
    return *this;
  }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  const std::uint8_t* begin() const { return bytes_.data(); }
  const std::uint8_t* end() const { return bytes_.data() + bytes_.size(); }
  operator common::ByteView() const { return {bytes_.data(), bytes_.size()}; }

  // New bytes are zero. Shrinking wipes the bytes dropped.
  void resize(std::size_t size) {
    if (size < bytes_.size()) {
      OPENSSL_cleanse(bytes_.data() + size, bytes_.size() - size);
    } else {
      reserve(size);
    }
    bytes_.resize(size);
  }

  void append(const std::uint8_t* bytes, std::size_t count) {
    if (bytes_.size() + count > bytes_.capacity()) {
      reserve(std::max(bytes_.size() + count, 2 * bytes_.capacity()));
    }
    bytes_.insert(bytes_.end(), bytes, bytes + count);
  }

  void clear() {
    wipe();
    bytes_.clear();
  }

 private:
  // Moves the bytes into new storage of at least `capacity`, wiping the old.
  void reserve(std::size_t capacity) {
    if (capacity <= bytes_.capacity()) {
      return;
    }
    std::vector<std::uint8_t> larger;
    larger.reserve(capacity);
    larger.assign(bytes_.begin(), bytes_.end());
    wipe();
    bytes_.swap(larger);
  }

  void wipe() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

  std::vector<std::uint8_t> bytes_;
};

}  // namespace core
