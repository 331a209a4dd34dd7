#include "tests/support/signal_at_write.hpp"

#include <cstdlib>

namespace testsupport {
namespace {

// The tool under the preloaded library, with its settings in `settings`.
ToolOutcome runPreloaded(const std::string& binary, const std::string& folder,
                         const std::vector<std::string>& args,
                         const std::vector<std::string>& settings) {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> command = {
      "-c", "ulimit -c 0 && exec \"$@\"", "sh", "/usr/bin/env",
      std::string("LD_PRELOAD=") + VELMORA_PENDING_WRITE_SIGNAL,
      // The preloaded library comes before the sanitizer's runtime.
      "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") +
          ":verify_asan_link_order=0"};
  command.insert(command.end(), settings.begin(), settings.end());
  command.push_back(binary);
  command.insert(command.end(), args.begin(), args.end());
  return runTool("/bin/sh", folder, command);
}

}  // namespace

ToolOutcome runWithSignalAtWrite(const std::string& binary, const std::string& folder,
                                 const std::vector<std::string>& args, const std::string& signal,
                                 std::optional<std::chrono::milliseconds> hold) {
  std::vector<std::string> settings = {"VELMORA_TEST_SIGNAL=" + signal};
  if (hold) {
    settings.push_back("VELMORA_TEST_SIGNAL_HOLD=" + std::to_string(hold->count()));
  }
  return runPreloaded(binary, folder, args, settings);
}

ToolOutcome runWithFileResizedAtWrite(const std::string& binary, const std::string& folder,
                                      const std::vector<std::string>& args, const std::string& path,
                                      std::uint64_t size) {
  return runPreloaded(
      binary, folder, args,
      {"VELMORA_TEST_RESIZE=" + path, "VELMORA_TEST_RESIZE_TO=" + std::to_string(size)});
}

}  // namespace testsupport
