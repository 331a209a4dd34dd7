// Which messages the page posts become calls: none once the application
// quits, none that are not a well-formed call message, none without this
// launch's secret. The platform hands each message over as it came and
// answers a refusal with its text.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "shell/core/bridge.hpp"

namespace shell {

// How many calls may be under way at once, answered or not yet. A call
// that waits (a picker for its dialog) holds no thread, so this is the bound
// on waiting calls; it is as many as the shell's workers took before.
inline constexpr std::size_t kCallsInProgress = 1040;

// One call under way, from its admission until its answer has been given;
// released on whichever thread lets it go.
class CallSlot {
 public:
  explicit CallSlot(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {
    ++*count_;
  }
  CallSlot(CallSlot&&) noexcept = default;
  CallSlot& operator=(CallSlot&&) = delete;
  ~CallSlot() {
    if (count_)
      --*count_;
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> count_;
};

struct AdmittedCall {
  CallMessage message;
  CallSlot slot;
};

class CallAdmission {
 public:
  // `secret` is this launch's token, known only to the page's own document.
  explicit CallAdmission(std::string secret, std::size_t inProgress = kCallsInProgress)
      : secret_(std::move(secret)), limit_(inProgress) {}

  // `text` is the message, or null when the page posted something other
  // than text. A refusal's text is what the call's promise rejects with;
  // every refusal but the quit's and the bound's is also logged.
  common::Result<AdmittedCall> admit(const char* text) const;

  // From now on every message is refused: the application is quitting.
  void refuseAll() { refusing_ = true; }

 private:
  std::string secret_;
  std::size_t limit_;
  std::shared_ptr<std::atomic<std::size_t>> inProgress_ =
      std::make_shared<std::atomic<std::size_t>>(0);
  bool refusing_ = false;
};

}  // namespace shell
