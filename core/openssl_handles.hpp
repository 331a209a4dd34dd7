// OpenSSL's objects that the core, the sender's side and the tests own, one
// line each. Not for the core's public headers: their users do not see
// OpenSSL.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include "common/unique_handle.hpp"

namespace core {

using Bignum = common::UniqueHandle<BIGNUM, BN_free>;
using BnContext = common::UniqueHandle<BN_CTX, BN_CTX_free>;
using Bio = common::UniqueHandle<BIO, BIO_free_all>;
using CipherContext = common::UniqueHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using ParamBuilder = common::UniqueHandle<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Pkcs8Info = common::UniqueHandle<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using Pkey = common::UniqueHandle<EVP_PKEY, EVP_PKEY_free>;
using PkeyContext = common::UniqueHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

}  // namespace core
