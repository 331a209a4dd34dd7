// What the shell hands to the service: the startup context and, through it,
// the dialog facility. Free of any GUI library so the service builds and is
// tested without one.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "shell/core/answer.hpp"

namespace shell {

struct FileFilter {
  std::string displayName;
  std::string pattern;  // "*.pem"; several separated by ";"
};

struct DialogOptions {
  std::string defaultDirectory;
  std::string defaultFilename;
  std::string title;
  std::vector<FileFilter> filters;
  bool showHiddenFiles = false;
  bool canCreateDirectories = false;
  bool resolvesAliases = false;
  bool treatPackagesAsDirectories = false;
};

// Shows one dialog at a time, modal on the main window. Each returns at
// once; `answer` gets the chosen path once the dialog has closed (a cancel
// is empty text and no error), or the error when none could open. A dialog
// that waits for its turn holds no thread.
class DialogFacility {
 public:
  virtual ~DialogFacility() = default;
  virtual void openFile(const DialogOptions& options, Answer<std::string> answer) = 0;
  virtual void openDirectory(const DialogOptions& options, Answer<std::string> answer) = 0;
};

// Created once per run by the shell and handed to the startup hook.
class Context {
 public:
  explicit Context(std::shared_ptr<DialogFacility> dialogs, std::stop_token quitting = {})
      : dialogs_(std::move(dialogs)), quitting_(std::move(quitting)) {}
  DialogFacility& dialogs() const { return *dialogs_; }
  // Stopped when the application quits, so that long work can end early.
  std::stop_token quitting() const { return quitting_; }
  // The text form printed in the startup line.
  std::string describe() const;

 private:
  std::shared_ptr<DialogFacility> dialogs_;
  std::stop_token quitting_;
};

}  // namespace shell
