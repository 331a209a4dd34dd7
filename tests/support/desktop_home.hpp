// A home of its own for a program under test that opens windows, so that
// nothing it or GTK writes reaches the real user's folders or settings.
#pragma once

#include <string>

namespace testsupport {

// Makes a new folder from `pattern` (mkdtemp's form, "...XXXXXX") and points
// HOME and the XDG folders into it; it is 0700, so it serves as the runtime
// folder too. Settings are kept in memory and no accessibility bus is
// looked for. Returns the folder; throws when it cannot be made.
std::string usePrivateDesktopHome(std::string pattern);

}  // namespace testsupport
