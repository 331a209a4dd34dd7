// Makes the benchmark's inputs: OUTDIR/key.pem and two packages of about
// SIZE_MIB each, one with stored entries and one with deflated entries,
// around the same inner archive (one stored entry of random bytes).
//
//   velmora_make_package OUTDIR SIZE_MIB
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/output.hpp"

#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    common::writeAll(STDERR_FILENO, "usage: velmora_make_package OUTDIR SIZE_MIB\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::size_t mib = std::strtoul(argv[2], nullptr, 10);

  common::Bytes data(mib << 20);
  if (RAND_bytes(data.data(),
                 static_cast<int>(data.size() > (1u << 30) ? 1u << 30 : data.size())) != 1) {
    return 1;
  }
  // Beyond the first GiB, repeat it: the cipher's output is random either way.
  for (std::size_t i = std::size_t{1} << 30; i < data.size(); ++i) {
    data[i] = data[i - (std::size_t{1} << 30)];
  }
  const common::Bytes inner =
      testsupport::writeZip({{.name = "bench/data.bin", .data = std::move(data), .method = 0}});
  EVP_PKEY* key = testsupport::rsaKey(2048);
  testsupport::writeFile(folder + "/key.pem", testsupport::asBytes(testsupport::pkcs8Pem(key)));
  const testsupport::SealedParts parts = testsupport::seal(key, inner);
  for (const auto& [method, name] : {std::pair{0, "stored"}, std::pair{8, "deflated"}}) {
    const std::string path = folder + "/package-" + name + "-" + argv[2] + ".zip";
    testsupport::writeFile(path, testsupport::writeZip(testsupport::packageEntries(
                                     parts, static_cast<std::uint16_t>(method))));
    common::writeAll(STDOUT_FILENO, path + "\n");
  }
  return 0;
}
