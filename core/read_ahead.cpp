/*
 * Moves a ZIP entry to its consumer in chunks, the buffers going round through takeFree() and
 * recycle(). The reading thread fills them in readChunk() and sends them to receive(); without a
 * thread, receive() calls readChunk() itself. Either way a read error or cancellation lands in
 * failure_, which finish() returns.
 */
#include "core/read_ahead.hpp"

#include <new>
#include <string>
#include <system_error>

#include "core/error_texts.hpp"

namespace core {

ReadAhead::ReadAhead(ZipEntryReader& reader, std::stop_token stop, std::size_t chunks,
                     std::size_t chunkSize)
    : reader_(reader), stop_(std::move(stop)), chunkSize_(chunkSize), channel_(chunks, chunkSize) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    inPlace_ = true;  // no thread to spare
  }
}

ReadAhead::~ReadAhead() {
  stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::optional<common::Bytes> ReadAhead::receive() {
  if (!inPlace_) {
    return channel_.receive();
  }
  if (ended_) {
    return std::nullopt;
  }
  auto buffer = channel_.takeFree();
  auto chunk = buffer ? readChunk(std::move(*buffer)) : std::nullopt;
  ended_ = !chunk;
  return chunk;
}

void ReadAhead::recycle(common::Bytes chunk) {
  channel_.recycle(std::move(chunk));
}

void ReadAhead::stop() {
  channel_.close();
}

common::Result<void> ReadAhead::finish() {
  // failure_ has no lock, so it may be read only after the join.
  if (thread_.joinable()) {
    thread_.join();
  }
  if (failure_) {
    return common::fail(*failure_);
  }
  return {};
}

std::optional<common::Bytes> ReadAhead::readChunk(common::Bytes buffer) {
  if (stop_.stop_requested()) {
    failure_ = common::Error(std::string(kCancelledText));
    return std::nullopt;
  }
  // A recycled buffer may be short: with chunkSize_ 4096, one trimmed to 100 bytes must grow
  // again.
  buffer.resize(chunkSize_);
  auto count = reader_.read(buffer);
  if (!count) {
    failure_ = std::move(count.error());
    return std::nullopt;
  }
  if (*count == 0) {
    return std::nullopt;
  }
  buffer.resize(*count);
  return buffer;
}

void ReadAhead::run() {
  try {
    while (auto buffer = channel_.takeFree()) {
      auto chunk = readChunk(std::move(*buffer));
      if (!chunk) {
        break;
      }
      channel_.send(std::move(*chunk));
    }
  } catch (const std::bad_alloc&) {
    failure_ = common::Error(std::string(kOutOfMemoryText));
  }
  // Reached after the end, a failure or exhausted memory alike, with failure_ already set, so that
  // receive() does not wait for more.
  channel_.close();
}

}  // namespace core
