// Where the decrypted archive goes: named after the folder of the inner
// archive's first entry, always inside the output folder.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace core {

// Lexical clean-up of a "/"-separated path, without asking the file system:
// doubled slashes, "." and ".." elements resolved; "" becomes ".".
std::string cleanPath(std::string_view path);

// The entry name up to and including its last "/", cleaned: "X/a.txt" → "X",
// "a.txt" → ".". Backslashes are ordinary characters.
std::string directoryPart(std::string_view entryName);

// Where the output file goes, split where the package's part begins: that
// part is resolved beneath the folder, never through a symbolic link.
struct OutputTarget {
  std::string folder;    // the output folder, cleaned; "." for the empty one
  std::string relative;  // folderName + ".zip", cleaned, relative, with no ".."
  std::string path;      // the two joined and cleaned, as error texts show it
};

// The message for a name that holds a NUL byte: the kernel would cut the
// path there, so the package would choose any name in the folder.
inline constexpr std::string_view kNulInNameText = "archive entry name holds a nul byte";

// The output folder joined with folderName + ".zip", cleaned; refused with
// "failed to detect original folder name" when it would leave the folder,
// and otherwise with kNulInNameText when the folder name holds a NUL byte.
common::Result<OutputTarget> outputTarget(std::string_view outputFolder,
                                          std::string_view folderName);

}  // namespace core
