/*
 * Answers file and folder requests from a queue that answer() fills beforehand, and logs each
 * request. Both openers go through take, which logs and pops under the mutex and releases it
 * before the callback runs, so a callback can itself use answer() or calls().
 */
#include "tests/gui/support/scripted_dialogs.hpp"

namespace guitest {

void ScriptedDialogs::answer(common::Result<std::string> next) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(next));
}

std::vector<DialogCall> ScriptedDialogs::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ScriptedDialogs::openFile(const shell::DialogOptions& options,
                               shell::Answer<std::string> answer) {
  answer(take({DialogCall::Kind::File, options}));
}

void ScriptedDialogs::openDirectory(const shell::DialogOptions& options,
                                    shell::Answer<std::string> answer) {
  answer(take({DialogCall::Kind::Directory, options}));
}

common::Result<std::string> ScriptedDialogs::take(DialogCall call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  // The call is already logged, so a request beyond the script still shows in calls().
  if (answers_.empty())
    return common::fail("scripted dialogs: no answer left");
  auto next = std::move(answers_.front());
  answers_.pop_front();
  return next;
}

}  // namespace guitest
