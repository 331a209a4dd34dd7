// A blocking call that a signal interrupts before it has done anything
// fails with EINTR: opening a FIFO or a file on a network file system, a
// read or write that has moved nothing yet. That is no failure of the call,
// which is made again, as SA_RESTART would have done.
#pragma once

#include <cerrno>

namespace common {

// `call()` until it returns anything but -1 with errno EINTR.
template <class Call>
auto retryInterrupted(Call&& call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) {
      return result;
    }
  }
}

}  // namespace common
