// The shell with the load marker: the platform's side of the benchmark
// (bench/startup/PLATFORM) knows when the view has loaded.
#pragma once

#include "shell/app.hpp"

namespace bench {

// Opens the shell as the program does and runs it until the quit, writing
// the load marker once its first load has finished; returns the exit
// status (2 when it could not open).
int runMarkingFirstLoad(shell::WindowSettings settings);

}  // namespace bench
