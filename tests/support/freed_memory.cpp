/*
 * Replaces the global operator new and delete so that blocks can be searched for a byte pattern
 * just before they go back to malloc's heap. A watch object fills in the shared pattern and arms
 * the search, the delete operators count the blocks that match, and the watch reports that count.
 */
#include "tests/support/freed_memory.hpp"

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {

constexpr std::size_t kMaxPattern = 64;

// The pattern and its size are plain globals, published by the release store to this flag and read
// after the acquire load in inspect. They belong to the whole process, so watches must not
// overlap.
std::atomic<bool> watching{false};
unsigned char pattern[kMaxPattern];
std::size_t patternSize = 0;
std::atomic<int> holding{0};

// Counts blocks, not occurrences: a block holding the pattern twice adds one.
void inspect(void* block, std::size_t size) {
  if (block != nullptr && watching.load(std::memory_order_acquire) &&
      memmem(block, size, pattern, patternSize) != nullptr) {
    holding.fetch_add(1, std::memory_order_relaxed);
  }
}

void* allocate(std::size_t size) {
  // malloc(0) may return null, which would look like a failure here, so an empty request takes one
  // byte.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

}  // namespace

namespace testsupport {

FreedMemoryWatch::FreedMemoryWatch(common::ByteView bytes) {
  if (bytes.empty() || bytes.size() > kMaxPattern) {
    throw std::invalid_argument("pattern of 1 to 64 bytes");
  }
  memcpy(pattern, bytes.data(), bytes.size());
  patternSize = bytes.size();
  // The count starts again for each watch, and before arming, so no match is lost.
  holding = 0;
  watching.store(true, std::memory_order_release);
}

FreedMemoryWatch::~FreedMemoryWatch() {
  watching.store(false, std::memory_order_release);
}

int FreedMemoryWatch::blocksHoldingIt() const {
  return holding.load();
}

}  // namespace testsupport

// The replacements: malloc and free underneath, each block searched on its
// way back. Aligned forms are left to the library, which pairs them itself.
void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept {
  // The usable size can exceed the size asked for, so the slack at the block's end is searched
  // too. The other delete forms end here, which means one search per block.
  inspect(block, block != nullptr ? malloc_usable_size(block) : 0);
  std::free(block);
}
void operator delete[](void* block) noexcept {
  operator delete(block);
}
void operator delete(void* block, std::size_t) noexcept {
  operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  operator delete(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  operator delete(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  operator delete(block);
}
