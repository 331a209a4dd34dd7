// A dialog facility that answers from a script instead of showing dialogs,
// and remembers what it was asked.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "shell/core/context.hpp"

namespace guitest {

struct DialogCall {
  enum class Kind { File, Directory };
  Kind kind;
  shell::DialogOptions options;
};

class ScriptedDialogs final : public shell::DialogFacility {
 public:
  // The next answers, in order: a path, "" for a cancel, or an error.
  void answer(common::Result<std::string> next);
  std::vector<DialogCall> calls() const;

  // Each answers at once, on the calling thread.
  void openFile(const shell::DialogOptions& options, shell::Answer<std::string> answer) override;
  void openDirectory(const shell::DialogOptions& options,
                     shell::Answer<std::string> answer) override;

 private:
  common::Result<std::string> take(DialogCall call);

  mutable std::mutex mutex_;
  std::deque<common::Result<std::string>> answers_;
  std::vector<DialogCall> calls_;
};

}  // namespace guitest
