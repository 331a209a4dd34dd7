// The one line the start-up benchmark waits for: written when the view's
// first load has finished, with the monotonic clock the runner also reads.
#pragma once

#include <time.h>
#include <unistd.h>

#include <string>

namespace bench {

inline void writeLoadedLine() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::string line =
      "loaded " + std::to_string(now.tv_sec * 1000000000LL + now.tv_nsec) + "\n";
  [[maybe_unused]] auto written = write(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace bench
