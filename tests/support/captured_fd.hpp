// Test helper: points a file descriptor (standard output, standard error)
// at a temporary file for the life of the object, to read what was written.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace testsupport {

class CapturedFd {
 public:
  explicit CapturedFd(int fd) : fd_(fd), file_(std::tmpfile()), saved_(::dup(fd)) {
    ::dup2(::fileno(file_), fd_);
  }
  ~CapturedFd() {
    restore();
    std::fclose(file_);
  }
  std::string text() {
    restore();
    std::string content;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) {
      content.push_back(static_cast<char>(c));
    }
    return content;
  }

 private:
  void restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, fd_);
      ::close(saved_);
      saved_ = -1;
    }
  }
  int fd_;
  std::FILE* file_;
  int saved_;
};

}  // namespace testsupport
