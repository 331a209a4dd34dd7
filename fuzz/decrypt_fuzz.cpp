// Arbitrary bytes as the package and as the key file, through the whole
// decrypt operation. Input layout: two bytes (little endian) giving the key
// file's length, the key file, then the package.
//
// Besides "no crash", it checks what the operation promises about the output
// folder: a failure leaves it empty, a success leaves exactly the one file.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend/decryptor/decrypt.hpp"

namespace {

struct Workspace {
  std::string root;
  std::string package;
  std::string key;
  std::string out;
};

const Workspace& workspace() {
  static const Workspace ws = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    Workspace w{pattern, pattern + "/package.zip", pattern + "/key.pem", pattern + "/out"};
    if (mkdir(w.out.c_str(), 0755) != 0) {
      std::perror("mkdir");
      std::abort();
    }
    return w;
  }();
  return ws;
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

// Removes what the run wrote and says how many entries the folder held.
int emptyFolder(const std::string& folder) {
  int count = 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    std::abort();
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    ++count;
    unlink((folder + "/" + name).c_str());
  }
  closedir(dir);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const Workspace& ws = workspace();
  std::size_t keySize = data[0] | (std::size_t{data[1]} << 8);
  if (keySize > size - 2) {
    keySize = size - 2;
  }
  writeFile(ws.key, data + 2, keySize);
  writeFile(ws.package, data + 2 + keySize, size - 2 - keySize);

  backend::DecryptOptions quiet;
  quiet.writeLine = [](std::string_view) {};
  auto written = backend::decryptHybridZip(ws.package, ws.key, ws.out, quiet);
  const int left = emptyFolder(ws.out);
  if (written ? left != 1 : left != 0) {
    std::fprintf(stderr, "output folder holds %d entries after %s\n", left,
                 written ? "success" : written.error().message().c_str());
    std::abort();
  }
  if (!written && written.error().message().empty()) {
    std::abort();  // every failure has a text for the person who sees it
  }
  return 0;
}
