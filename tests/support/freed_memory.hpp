// Watches what the program gives back to the heap: while armed, every block
// freed through operator delete is searched for a byte pattern, so a test
// can tell whether a secret was left behind in freed memory. The process's
// operator new and delete are replaced for this, so only a test program of
// its own links it.
#pragma once

#include "common/bytes.hpp"

namespace testsupport {

class FreedMemoryWatch {
 public:
  // Watches for `pattern` (at most 64 bytes) from now on.
  explicit FreedMemoryWatch(common::ByteView pattern);
  ~FreedMemoryWatch();  // stops watching
  FreedMemoryWatch(const FreedMemoryWatch&) = delete;
  FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

  // How many freed blocks held the pattern so far.
  int blocksHoldingIt() const;
};

}  // namespace testsupport
