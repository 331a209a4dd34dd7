// Arbitrary bytes as the package and as the key file, through the whole
// decrypt operation. Input layout: two bytes (little endian) giving the key
// file's length, the key file, then the package.
//
// Besides "no crash", it checks what the operation promises about the output
// folder, which holds a real subfolder and a symbolic link to a folder
// outside it: a failure leaves it as it was; a success adds exactly one
// file, a direct or nested child of it whose name ends in ".zip", and
// changes nothing else. The folder outside stays empty either way.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "common/error.hpp"
#include "common/terminal_text.hpp"
#include "common/unique_handle.hpp"
#include "core/decrypt.hpp"

namespace {

[[noreturn]] void broken(const std::string& what) {
  common::writeLine(STDERR_FILENO, what + "\n");
  std::abort();
}

using Folder = common::UniqueHandle<DIR, closedir>;

// What a folder holds, walked without following symbolic links: each path
// below it, with its file type.
using Tree = std::map<std::string, mode_t>;

void walk(const std::string& folder, const std::string& prefix, Tree& tree) {
  const Folder dir(opendir(folder.c_str()));
  if (!dir) {
    broken(common::systemError("open", folder, errno).message());
  }
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    struct stat st {};
    if (lstat((folder + "/" + name).c_str(), &st) != 0) {
      std::abort();
    }
    tree[prefix + name] = st.st_mode & S_IFMT;
    if (S_ISDIR(st.st_mode)) {
      walk(folder + "/" + name, prefix + name + "/", tree);
    }
  }
}

Tree treeOf(const std::string& folder) {
  Tree tree;
  walk(folder, "", tree);
  return tree;
}

struct Workspace {
  std::string root;
  std::string package;
  std::string key;
  std::string out;
  std::string outside;
  Tree baseline;  // what the output folder holds before each run
};

void makeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) {
    broken(common::systemError("mkdir", path, errno).message());
  }
}

const Workspace& workspace() {
  static const Workspace ws = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      broken(common::systemError("mkdtemp", pattern, errno).message());
    }
    Workspace w{pattern,          pattern + "/package.zip", pattern + "/key.pem",
                pattern + "/out", pattern + "/outside",     {}};
    makeFolder(w.out);
    makeFolder(w.out + "/X");
    makeFolder(w.outside);
    if (symlink(w.outside.c_str(), (w.out + "/l").c_str()) != 0) {
      broken(common::systemError("symlink", w.out + "/l", errno).message());
    }
    w.baseline = treeOf(w.out);
    return w;
  }();
  return ws;
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
    broken(common::systemError("write", path, errno).message());
  }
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

  core::DecryptOptions quiet;
  quiet.writeLine = [](std::string_view) {};
  auto written = core::decryptHybridZip(ws.package, ws.key, ws.out, quiet);
  const Tree after = treeOf(ws.out);
  if (!treeOf(ws.outside).empty()) {
    broken("a file was written outside the output folder");
  }
  if (!written) {
    if (after != ws.baseline) {
      broken("the output folder changed after: " + written.error().message());
    }
    if (written.error().message().empty()) {
      broken("a failure without a text");  // every failure has one for the person who sees it
    }
    return 0;
  }
  std::string added;
  for (const auto& [path, type] : after) {
    const auto before = ws.baseline.find(path);
    if (before == ws.baseline.end()) {
      if (!added.empty() || type != S_IFREG || !path.ends_with(".zip")) {
        broken("unexpected new entry " + path);
      }
      added = path;
    } else if (before->second != type) {
      broken("changed entry " + path);
    }
  }
  if (added.empty() || after.size() != ws.baseline.size() + 1 || *written != ws.out + "/" + added) {
    broken("success without exactly one new file: " + *written);
  }
  unlink(written->c_str());
  return 0;
}
