// A command-line tool run on an output folder without O_TMPFILE, so that
// what it writes goes into a named temporary file, with a signal sent to it
// at its first write there: the moment a signal must not leave that file
// behind. Or, at that moment, a file it is reading changes. The preloaded
// library pending_write_signal.cpp does it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/tool_run.hpp"

namespace testsupport {

// `signal` is a signal's number, or "fault": that write goes through a null
// pointer instead. With `hold`, the write goes on once the signal has been
// taken and that long has passed; without, it never returns, as on a hung
// file system. No core file is made.
ToolOutcome runWithSignalAtWrite(const std::string& binary, const std::string& folder,
                                 const std::vector<std::string>& args, const std::string& signal,
                                 std::optional<std::chrono::milliseconds> hold);

// The arguments for a StartedTool of /bin/sh that runs `binary` held at
// that write for good, with the file at `held` made once it is there: the
// test then sends a signal itself, to a thread of its choice.
std::vector<std::string> heldAtWriteCommand(const std::string& binary,
                                            const std::vector<std::string>& args,
                                            const std::string& held);

// The file at `path` is cut or grown (with zeros) to `size` bytes at that
// write, which goes on then.
ToolOutcome runWithFileResizedAtWrite(const std::string& binary, const std::string& folder,
                                      const std::vector<std::string>& args, const std::string& path,
                                      std::uint64_t size);

}  // namespace testsupport
