#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace backend {

// Receives each listing line, line feed included.
using LineWriter = std::function<void(std::string_view line)>;

// Writes straight to file descriptor 1, so each line is out as soon as it is
// written, whatever standard output is connected to.
void writeStandardOutput(std::string_view line);

// Reads the package, unwraps the AES key with the private key, opens the
// sealed inner archive and writes it into the output folder. Returns the
// path of the file written.
common::Result<std::string> decryptHybridZip(const std::string& packagePath,
                                             const std::string& keyPath,
                                             const std::string& outputFolder,
                                             const LineWriter& writeLine = writeStandardOutput);

}  // namespace backend
