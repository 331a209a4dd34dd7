// A tool run with a test library preloaded into it (no_unnamed_files,
// pending_write_signal, failing_calls), the same way for all of them.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The arguments for runTool("/bin/sh", ...) that run a tool with `library`
// preloaded: the shell runs `setup` (such as "umask 027 && "), allows no
// core file and hands over to /usr/bin/env, which puts the library first.
// A sanitizer's runtime, which wants to come first, is told not to mind;
// `sanitizerOptions` ("handle_segv=0", ...) go to whichever sanitizer the
// tool was built with, after the options the tests were given. Append
// "NAME=value" settings, then the tool and its arguments.
std::vector<std::string> preloadCommand(const std::string& library, const std::string& setup = "",
                                        const std::string& sanitizerOptions = "");

}  // namespace testsupport
