// The sender's tools and the decryptor, run as processes from a folder of
// the test's own, where their standard output and error land.
#pragma once

#include <string>
#include <vector>

#include "tests/support/keys.hpp"
#include "tests/support/tool_run.hpp"

namespace sealtest {

inline testsupport::ToolOutcome run(const char* binary, const testsupport::TempDir& dir,
                                    const std::vector<std::string>& args) {
  return testsupport::runTool(binary, dir.path(), args);
}

}  // namespace sealtest
