// The sender's tools and the decryptor, run as processes, with keys in the
// forms a recipient hands over.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>
#include <vector>

#include "common/unique_handle.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/tool_run.hpp"

namespace sealtest {

inline testsupport::ToolOutcome run(const char* binary, const testsupport::TempDir& dir,
                                    const std::vector<std::string>& args) {
  return testsupport::runTool(binary, dir.path(), args);
}

// "PUBLIC KEY" PEM of the key, written by OpenSSL itself.
inline std::string publicPem(EVP_PKEY* key) {
  common::UniqueHandle<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), key);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace sealtest
