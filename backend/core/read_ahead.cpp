/*
 * Passes chunks from a reading thread to its consumer: run fills free buffers and sends them,
 * receive takes them out, and recycle returns them for refilling. An empty receive does not tell
 * the entry's end from a failure, so finish is called after it to find out.
 */
#include "backend/core/read_ahead.hpp"

#include <new>
#include <string>
#include <system_error>

#include "backend/core/decrypt.hpp"

namespace backend {

common::Result<std::unique_ptr<ReadAhead>> ReadAhead::start(ZipEntryReader& reader,
                                                            std::stop_token stop,
                                                            std::size_t chunks,
                                                            std::size_t chunkSize) {
  std::unique_ptr<ReadAhead> readAhead(new ReadAhead(reader, std::move(stop), chunks, chunkSize));
  try {
    // The thread keeps a raw pointer, which stays good when the unique_ptr is returned because the
    // object itself does not move.
    readAhead->thread_ = std::thread([self = readAhead.get()] { self->run(); });
  } catch (const std::system_error& error) {
    return common::fail(common::systemError("start reader", "", error.code().value()));
  }
  return readAhead;
}

ReadAhead::ReadAhead(ZipEntryReader& reader, std::stop_token stop, std::size_t chunks,
                     std::size_t chunkSize)
    : reader_(reader), stop_(std::move(stop)), chunkSize_(chunkSize), channel_(chunks, chunkSize) {}

ReadAhead::~ReadAhead() {
  stop();
  // Not joinable when the thread never started or finish has already joined it.
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::optional<common::Bytes> ReadAhead::receive() {
  return channel_.receive();
}

void ReadAhead::recycle(common::Bytes chunk) {
  channel_.recycle(std::move(chunk));
}

void ReadAhead::stop() {
  channel_.close();
}

common::Result<void> ReadAhead::finish() {
  if (thread_.joinable()) {
    thread_.join();
  }
  if (failure_) {
    return common::fail(*failure_);
  }
  return {};
}

void ReadAhead::run() {
  try {
    while (auto buffer = channel_.takeFree()) {
      if (stop_.stop_requested()) {
        failure_ = common::Error(std::string(kCancelledText));
        break;
      }
      // A recycled buffer may still have the length of a short read: with chunkSize_ 1000, one cut
      // to 300 grows back to 1000.
      buffer->resize(chunkSize_);
      auto count = reader_.read(*buffer);
      if (!count) {
        failure_ = std::move(count.error());
        break;
      }
      if (*count == 0) {
        break;
      }
      buffer->resize(*count);
      channel_.send(std::move(*buffer));
    }
  } catch (const std::bad_alloc&) {
    failure_ = common::Error("out of memory");
  }
  // Reached on each way out of the loop, after failure_ is set, so the consumer is not left
  // waiting.
  channel_.close();
}

}  // namespace backend
