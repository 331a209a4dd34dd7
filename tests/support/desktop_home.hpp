// A home of its own for a program under test that opens windows, so that
// nothing it or its toolkit writes reaches the real user's folders.
#pragma once

#include <string>

namespace testsupport {

// Makes a new folder from `pattern` (mkdtemp's form, "...XXXXXX") and points
// HOME and the XDG folders into it; it is 0700, so it serves as the runtime
// folder too. Returns the folder; throws when it cannot be made.
std::string usePrivateDesktopHome(std::string pattern);

}  // namespace testsupport
