// Owns a pointer to a C library's object and frees it with that library's
// own function when the owner goes. One line per handle type:
//
//   using CipherContext = common::UniqueHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
#pragma once

#include <memory>

namespace common {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* handle) const noexcept {
    Free(handle);
  }
};

template <class T, auto Free>
using UniqueHandle = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace common
