// Runs the fuzz target over files and folders of inputs, for builds without
// libFuzzer: the test suite replays the seed corpus this way.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/output.hpp"
#include "common/terminal_text.hpp"

// Walks each argument depth first and hands the bytes of each file it reaches to the linked fuzz
// target. The number of inputs travels back up through the recursion, or -1 once a path cannot be
// examined, and main turns that into the exit status. The target's own result is ignored, because
// a broken promise ends the process by abort.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int replayFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return 1;
}

int replay(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    common::writeLine(STDERR_FILENO, common::systemError("stat", path, errno).message() + "\n");
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    return replayFile(path);
  }
  int count = 0;
  DIR* dir = opendir(path.c_str());
  while (dir != nullptr) {
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      break;
    }
    const std::string name = entry->d_name;
    // Following "." or ".." would re-enter this folder or its parent without end.
    if (name != "." && name != "..") {
      const int n = replay(path + "/" + name);
      if (n < 0) {
        closedir(dir);
        return -1;
      }
      count += n;
    }
  }
  if (dir != nullptr) {
    closedir(dir);
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  int total = 0;
  for (int i = 1; i < argc; ++i) {
    const int n = replay(argv[i]);
    if (n < 0) {
      return 1;
    }
    total += n;
  }
  common::writeAll(STDOUT_FILENO, "replayed " + std::to_string(total) + " inputs\n");
  // A run that replayed nothing fails, so an empty corpus cannot pass for a good one.
  return total > 0 ? 0 : 1;
}
