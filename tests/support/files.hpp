// Reading back what a test's code under test left in the file system.
#pragma once

#include <set>
#include <string>

namespace testsupport {

// The whole file, or "" when it cannot be read.
std::string readFile(const std::string& path);

// The names in a folder, "." and ".." left out; none when it cannot be read.
std::set<std::string> folderEntries(const std::string& folder);

}  // namespace testsupport
