// Signals while a command-line tool does its work (velmora-decrypt's
// decryption, velmora-seal's sealing, velmora-keygen's new key).
//
// Ctrl+C, SIGTERM and SIGHUP ask the work to stop, so that it unwinds and
// removes its temporary file itself. One that does not end soon (held
// in a blocking call, such as opening a FIFO that no one writes) is not
// waited for: its named temporary files are removed and the process ends at
// once. Either way the status is 128 + the signal's number and the old
// target stays untouched.
//
// Every other signal whose default action ends the process still ends it
// that way, but only once the named temporary files, which hold plaintext
// not yet authenticated, are removed; a named file is what a folder without
// unnamed files (FUSE, NFS, vfat) gets.
//
// On every one of these ways out, and before a stop (Ctrl+Z), a passphrase
// prompt that is open gives the terminal its settings back; after the
// continue it turns the echo off again (quiet_terminal.hpp).
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace cli {

// SIGPIPE and SIGXFSZ ignored: a reader that has gone away or a file-size
// limit (`ulimit -f`) then makes a write fail with EPIPE or EFBIG like any
// other write failure, an error and no temporary file left behind, instead
// of ending the process. Call it first thing in main.
void ignoreWriteSignals();

class InterruptWatch {
 public:
  // Blocks the asynchronous signals in this thread and in every thread
  // started from it afterwards, catches the faults, and starts the thread
  // that takes them. Make one, before anything starts a thread.
  // `cancelNotice` is the line standard error gets when the process has to
  // end without the work's own report, such as
  // "velmora-decrypt: decryption cancelled".
  explicit InterruptWatch(std::string cancelNotice);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  std::stop_token token() const;
  // Says that the work has returned; the signal that asked it to stop, or 0.
  int finished();

  struct State;

 private:
  std::unique_ptr<State> state_;
  std::thread watcher_;
};

}  // namespace cli
