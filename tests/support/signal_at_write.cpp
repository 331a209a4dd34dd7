/*
 * Runs a tool through the preloaded library that acts at its first write into a temporary file,
 * and tells that library what to do there by environment settings. Each entry point only chooses
 * settings; one helper turns them into a /bin/sh command line, which is either run to its end here
 * or handed to the caller to start.
 */
#include "tests/support/signal_at_write.hpp"

#include "tests/support/preload.hpp"

namespace testsupport {
namespace {

// The arguments for /bin/sh that run the tool under the preloaded library,
// with its settings in `settings`. The faults go to the tool's own handler,
// and then to their default action, in every build: a sanitizer would
// report them itself.
std::vector<std::string> preloadedCommand(const std::string& binary,
                                          const std::vector<std::string>& args,
                                          const std::vector<std::string>& settings) {
  std::vector<std::string> command = preloadCommand(
      VELMORA_PENDING_WRITE_SIGNAL, "", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0");
  // The order matters: env takes the leading NAME=value words as settings and the first other word
  // as the program, so the settings must stand before `binary`.
  command.insert(command.end(), settings.begin(), settings.end());
  command.push_back(binary);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

ToolOutcome runPreloaded(const std::string& binary, const std::string& folder,
                         const std::vector<std::string>& args,
                         const std::vector<std::string>& settings) {
  return runTool("/bin/sh", folder, preloadedCommand(binary, args, settings));
}

}  // namespace

ToolOutcome runWithSignalAtWrite(const std::string& binary, const std::string& folder,
                                 const std::vector<std::string>& args, const std::string& signal,
                                 std::optional<std::chrono::milliseconds> hold) {
  std::vector<std::string> settings = {"VELMORA_TEST_SIGNAL=" + signal};
  // A hold of 200 ms becomes "VELMORA_TEST_SIGNAL_HOLD=200". Without one the setting is left out,
  // and a tool that survives the signal stays in its write until runTool's limit kills it.
  if (hold) {
    settings.push_back("VELMORA_TEST_SIGNAL_HOLD=" + std::to_string(hold->count()));
  }
  return runPreloaded(binary, folder, args, settings);
}

std::vector<std::string> heldAtWriteCommand(const std::string& binary,
                                            const std::vector<std::string>& args,
                                            const std::string& held) {
  // The shell and env each replace themselves by exec, so the pid of the started /bin/sh is the
  // tool's own.
  return preloadedCommand(binary, args, {"VELMORA_TEST_SIGNAL=hold", "VELMORA_TEST_HELD=" + held});
}

ToolOutcome runWithFileResizedAtWrite(const std::string& binary, const std::string& folder,
                                      const std::vector<std::string>& args, const std::string& path,
                                      std::uint64_t size) {
  // No VELMORA_TEST_SIGNAL is set here, so the library sends nothing after the resize.
  return runPreloaded(
      binary, folder, args,
      {"VELMORA_TEST_RESIZE=" + path, "VELMORA_TEST_RESIZE_TO=" + std::to_string(size)});
}

}  // namespace testsupport
