// Writes the fuzz target's seeds into a folder: sound packages of several
// shapes with a matching key, so mutations start from inputs that reach every
// step of the operation, plus a few that fail at each step.
//
//   velmora_make_seeds FOLDER
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/output.hpp"

#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

namespace {

void writeSeed(const std::string& folder, const std::string& name, const std::string& key,
               const common::Bytes& package) {
  common::Bytes seed{static_cast<std::uint8_t>(key.size() & 0xff),
                     static_cast<std::uint8_t>(key.size() >> 8)};
  seed.insert(seed.end(), key.begin(), key.end());
  seed.insert(seed.end(), package.begin(), package.end());
  testsupport::writeFile(folder + "/" + name, seed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    common::writeAll(STDERR_FILENO, "usage: velmora_make_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  mkdir(folder.c_str(), 0755);
  // The smallest key keeps the fuzzer's runs fast.
  EVP_PKEY* rsa = testsupport::rsaKey(512);
  const std::string key = testsupport::pkcs8Pem(rsa);
  using testsupport::hybridZip;
  using testsupport::innerArchive;

  writeSeed(folder, "stored", key, hybridZip(rsa, innerArchive({"X/a.txt", "X/b.txt"}), 0));
  writeSeed(folder, "deflated", key, hybridZip(rsa, innerArchive({"a.txt"}), 8));
  writeSeed(folder, "nested-name", key, hybridZip(rsa, innerArchive({"X/sub/a.txt"})));
  writeSeed(folder, "climbing-name", key, hybridZip(rsa, innerArchive({"../../x/y"})));
  writeSeed(folder, "rooted-name", key, hybridZip(rsa, innerArchive({"/etc/passwd"})));
  writeSeed(folder, "empty-inner", key, hybridZip(rsa, testsupport::writeZip({})));
  // The fuzz target's output folder holds a folder X and a link l that
  // leads out of it.
  writeSeed(folder, "through-link", key, hybridZip(rsa, innerArchive({"l/x/a.txt"})));
  writeSeed(folder, "beside-link", key, hybridZip(rsa, innerArchive({"l/a.txt"})));
  writeSeed(folder, "nul-in-name", key,
            hybridZip(rsa, innerArchive({std::string(".bashrc\0/x", 10)})));

  auto entries = testsupport::packageEntries(testsupport::seal(rsa, innerArchive({"Z/z"})), 8);
  for (auto& entry : entries) {
    entry.zip64 = true;
  }
  writeSeed(folder, "zip64", key, testsupport::writeZip(entries, true));
  for (auto& entry : entries) {
    entry.zip64 = false;
    entry.dataDescriptor = true;
  }
  entries.push_back({.name = "other/entry.txt", .data = {'h', 'i'}, .method = 8});
  writeSeed(folder, "descriptors", key, testsupport::writeZip(entries, false, "comment"));

  writeSeed(folder, "aes128", key,
            testsupport::writeZip(
                testsupport::packageEntries(testsupport::seal(rsa, innerArchive({"K/a"}), 16))));
  writeSeed(folder, "pkcs1-key", testsupport::pkcs1Pem(rsa),
            hybridZip(rsa, innerArchive({"X/a.txt"})));
  writeSeed(folder, "no-entries", key, testsupport::writeZip({}));
  return 0;
}
