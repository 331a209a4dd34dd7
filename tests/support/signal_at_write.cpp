#include "tests/support/signal_at_write.hpp"

#include "tests/support/preload.hpp"

namespace testsupport {

ToolOutcome runWithSignalAtWrite(const std::string& binary, const std::string& folder,
                                 const std::vector<std::string>& args, const std::string& signal,
                                 std::optional<std::chrono::milliseconds> hold) {
  // The faults go to the tool's own handler, and then to their default
  // action, in every build: a sanitizer would report them itself.
  std::vector<std::string> command = preloadCommand(
      VELMORA_PENDING_WRITE_SIGNAL, "", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0");
  command.push_back("VELMORA_TEST_SIGNAL=" + signal);
  if (hold) {
    command.push_back("VELMORA_TEST_SIGNAL_HOLD=" + std::to_string(hold->count()));
  }
  command.push_back(binary);
  command.insert(command.end(), args.begin(), args.end());
  return runTool("/bin/sh", folder, command);
}

}  // namespace testsupport
