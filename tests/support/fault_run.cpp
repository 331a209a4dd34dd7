/*
 * Runs a tool under a preloaded library that is told which call to fail, then turns the library's
 * log into a FaultRun. runWithFault builds the command line, waits for the tool and only then
 * parses the log, which fills up while the tool runs. callersIn works on that result afterwards:
 * it picks the offsets that lie in one binary, has addr2line name them and trims each answer to a
 * short line.
 */
#include "tests/support/fault_run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/files.hpp"
#include "tests/support/preload.hpp"

namespace testsupport {
namespace {

// One line of the log: "[fault|signal ]T N function detail".
std::optional<CountedCall> parseCall(std::istringstream& line) {
  CountedCall call;
  if (!(line >> call.thread >> call.index >> call.function)) {
    return std::nullopt;
  }
  // The detail may hold blanks, so it is the whole rest of the line. A call without one leaves the
  // read failed and the detail empty, which still counts as a call.
  std::getline(line >> std::ws, call.detail);
  return call;
}

void readLog(const std::string& text, FaultRun& run) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::optional<CountedCall>* marked = nullptr;
    if (line.starts_with("fault ")) {
      marked = &run.failed;
    } else if (line.starts_with("signal ")) {
      marked = &run.signaled;
    }
    if (line.starts_with("at ")) {
      run.callers.push_back(line.substr(3));
      continue;
    }
    // The leading word has to be taken off first, or reading the thread number would fail on it.
    if (marked != nullptr) {
      std::string kind;
      fields >> kind;
    }
    if (auto call = parseCall(fields)) {
      if (marked != nullptr) {
        *marked = std::move(*call);
      } else {
        run.calls.push_back(std::move(*call));
      }
    }
  }
}

std::string commandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
      output.append(buffer, got);
    }
    ::pclose(pipe);
  }
  return output;
}

// "function at file:line" with the function's parameters left out, and
// nothing for the standard library's own frames.
std::string shortFrame(std::string frame) {
  for (const std::string anonymous : {"(anonymous namespace)::", "{lambda"}) {
    for (std::size_t at = frame.find(anonymous); at != std::string::npos;
         at = frame.find(anonymous)) {
      // These go before the first '(' is looked for, since both can hold one that does not open
      // the function's parameters.
      frame.erase(at, anonymous == "{lambda" ? frame.find('}', at) + 1 - at : anonymous.size());
    }
  }
  const std::size_t at = frame.rfind(" at ");
  const std::size_t parameters = frame.find('(');
  if (at == std::string::npos || frame.starts_with("std::") || frame.starts_with("void std::") ||
      frame.starts_with("__gnu_cxx::")) {
    return "";
  }
  std::string shown = "  ";
  // "ns::f(int) at a.cpp:12" becomes "  ns::f at a.cpp:12". The smaller position is used because a
  // name may have no '(' at all, or the first one may come after the file name.
  shown.append(frame, 0, std::min(parameters, at)).append(frame, at).push_back('\n');
  return shown;
}

}  // namespace

std::string callersIn(const FaultRun& run, const std::string& binary, std::size_t count) {
  const std::string real = std::filesystem::canonical(binary).string();
  std::string offsets;
  for (const std::string& caller : run.callers) {
    const std::size_t space = caller.find(' ');
    // Compared as files, not as text, so a link to the binary matches too.
    if (space != std::string::npos && std::filesystem::equivalent(caller.substr(space + 1), real) &&
        count-- > 0) {
      offsets.append(" ").append(caller, 0, space);
    }
  }
  std::istringstream frames(commandOutput("addr2line -f -C -p -s -e '" + real + "'" + offsets));
  std::string named;
  std::string frame;
  while (std::getline(frames, frame)) {
    named += shortFrame(frame);
  }
  return named;
}

std::string CountedCall::name() const {
  return "thread " + std::to_string(thread) + " call " + std::to_string(index) + ", " + function +
         (detail.empty() ? "" : " " + detail);
}

FaultRun runWithFault(const std::string& binary, const std::string& folder,
                      const std::vector<std::string>& args, const FaultPlan& plan) {
  const std::string log = folder + "/calls";
  std::vector<std::string> command = preloadCommand(VELMORA_FAILING_CALLS, "umask 027 && ");
  command.push_back("TMPDIR=" + plan.temporaryFolder);
  command.push_back("VELMORA_CALL_LOG=" + log);
  if (plan.call) {
    // Failing call 12 of thread 0, an openat, with EIO gives "0:12:openat:EIO", or
    // "any:12:openat:EIO" with anyThread. The call's detail plays no part.
    command.push_back(
        "VELMORA_CALL_FAULT=" + (plan.anyThread ? "any" : std::to_string(plan.call->thread)) + ":" +
        std::to_string(plan.call->index) + ":" + plan.call->function + ":" + plan.how);
  }
  if (plan.signalAfter) {
    command.push_back("VELMORA_CALL_THEN_SIGTERM=1");
  }
  if (!plan.unnamedFiles) {
    command.push_back("VELMORA_NO_UNNAMED_FILES=1");
  }
  if (!plan.readOnly.empty()) {
    std::string folders;
    for (const std::string& readOnly : plan.readOnly) {
      folders += (folders.empty() ? "" : ":") + readOnly;
    }
    command.push_back("VELMORA_READ_ONLY=" + folders);
  }
  command.push_back(binary);
  command.insert(command.end(), args.begin(), args.end());
  FaultRun run;
  StartedTool started("/bin/sh", folder, command, Streams::Files);
  // A tool that ran out of time gets a default outcome, and what it logged until then is still
  // read.
  run.outcome = started.wait(std::chrono::minutes(1)).value_or(ToolOutcome{});
  readLog(readFile(log), run);
  return run;
}

}  // namespace testsupport
