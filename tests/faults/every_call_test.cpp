// Every call the tools make that can fail, made to fail in turn. A table of
// decryptions and seals is run once with its calls counted (fault_run.hpp);
// then once more for each call and each way it can fail, alone and with a
// second fault later in the run: a flipped tag, or SIGTERM at the next call.
// Whatever fails, the run ends by itself with status 1 (or 143 after the
// signal), one line on standard error, the output folder as it was and no
// temporary file anywhere; or, when the failure could be got round (EINTR
// and short transfers must be), with exactly the output of the clean run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/decrypt.hpp"
#include "tests/support/fault_run.hpp"
#include "tests/support/files.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"
#include "tests/support/zip_writer.hpp"

namespace {

using testsupport::CountedCall;
using testsupport::FaultRun;

enum class Tool { Decrypt, Seal };
enum class Second { None, FlippedTag, Signal };

// Where nothing can be made, as on a read-only file system.
enum class ReadOnly { Nothing, OutputFolder, Everywhere };

struct Row {
  const char* name;
  Tool tool;
  std::size_t contentSize;  // random bytes in the inner archive's first entry
  std::uint16_t method;     // how the package's entries are kept: stored or deflated
  bool unnamedFiles;        // false: the pending file has a temporary name
  bool replacesAFile;       // an older file has the output's name already
  ReadOnly readOnly;        // with the output folder, the plaintext goes elsewhere
  const char* cleanError;   // what the run with no fault ends with, "": success
  // The pool's threads share out the work in no set order: a call of
  // theirs is named by its index and function alone.
  bool sharedWork;
  std::size_t everyNth;  // 1: every call; more: a sample of the calls
  int shards;            // test cases the row's runs are spread over
};

constexpr const char* kReadOnlyError =
    "velmora-decrypt: failed to write decrypted zip file: open RUN/out/Report.zip: read-only "
    "file system\n";

// Small inputs, so that every call can be tried; the 700 KiB rows have the
// background writer write before the tag is checked; the 32 MiB one takes
// the sliced path, on the pool's threads. With the output folder read-only
// the plaintext goes to $TMPDIR, and with that too, its tail to memory.
const Row kRows[] = {
    {.name = "Stored",
     .tool = Tool::Decrypt,
     .contentSize = 3000,
     .method = 0,
     .unnamedFiles = true,
     .replacesAFile = false,
     .readOnly = ReadOnly::Nothing,
     .cleanError = "",
     .sharedWork = false,
     .everyNth = 1,
     .shards = 2},
    {.name = "DeflatedNamedReplacing",
     .tool = Tool::Decrypt,
     .contentSize = 3000,
     .method = 8,
     .unnamedFiles = false,
     .replacesAFile = true,
     .readOnly = ReadOnly::Nothing,
     .cleanError = "",
     .sharedWork = false,
     .everyNth = 1,
     .shards = 2},
    {.name = "WrittenBeforeTheTag",
     .tool = Tool::Decrypt,
     .contentSize = 700 << 10,
     .method = 0,
     .unnamedFiles = false,
     .replacesAFile = false,
     .readOnly = ReadOnly::Nothing,
     .cleanError = "",
     .sharedWork = false,
     .everyNth = 1,
     .shards = 2},
    {.name = "Sliced",
     .tool = Tool::Decrypt,
     .contentSize = 32 << 20,
     .method = 0,
     .unnamedFiles = true,
     .replacesAFile = true,
     .readOnly = ReadOnly::Nothing,
     .cleanError = "",
     .sharedWork = true,
     .everyNth = 7,
     .shards = 3},
    {.name = "SpilledNamed",
     .tool = Tool::Decrypt,
     .contentSize = 3000,
     .method = 0,
     .unnamedFiles = false,
     .replacesAFile = false,
     .readOnly = ReadOnly::OutputFolder,
     .cleanError = kReadOnlyError,
     .sharedWork = false,
     .everyNth = 1,
     .shards = 2},
    {.name = "NowhereToWrite",
     .tool = Tool::Decrypt,
     .contentSize = 3000,
     .method = 0,
     .unnamedFiles = true,
     .replacesAFile = true,
     .readOnly = ReadOnly::Everywhere,
     .cleanError = kReadOnlyError,
     .sharedWork = false,
     .everyNth = 1,
     .shards = 2},
    {.name = "Seal",
     .tool = Tool::Seal,
     .contentSize = 3000,
     .method = 0,
     .unnamedFiles = true,
     .replacesAFile = false,
     .readOnly = ReadOnly::Nothing,
     .cleanError = "",
     .sharedWork = false,
     .everyNth = 1,
     .shards = 2},
    {.name = "SealNamedReplacing",
     .tool = Tool::Seal,
     .contentSize = 700 << 10,
     .method = 0,
     .unnamedFiles = false,
     .replacesAFile = true,
     .readOnly = ReadOnly::Nothing,
     .cleanError = "",
     .sharedWork = false,
     .everyNth = 1,
     .shards = 2},
};

struct Case {
  const Row* row;
  Second second;
  int shard;
};

// A folder's files: name to content and permission bits.
using Snapshot = std::map<std::string, std::pair<std::string, unsigned>>;

// Read in blocks: the sliced row's output is 32 MiB, each run.
std::string contentOf(const std::string& path) {
  std::string content;
  std::ifstream in(path, std::ios::binary);
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    content.append(block, static_cast<std::size_t>(in.gcount()));
  }
  return content;
}

Snapshot snapshotOf(const std::string& folder) {
  Snapshot files;
  for (const std::string& name : testsupport::folderEntries(folder)) {
    struct stat info {};
    const std::string path = folder + "/" + name;
    ::lstat(path.c_str(), &info);
    files[name] = {contentOf(path), info.st_mode & 07777};
  }
  return files;
}

// The ways a call fails that its callers must handle.
std::vector<std::string> waysToFail(const CountedCall& call) {
  const std::string& f = call.function;
  if (f == "new") {
    return {"nomem"};
  }
  if (f == "pthread_create") {
    return {"EAGAIN"};
  }
  if (f == "open" || f == "openat" || f == "openat2" || f == "fopen") {
    if (call.detail.starts_with("create")) {
      return {"EACCES", "ENOSPC", "EIO", "EINTR"};
    }
    return {"EACCES", "EIO", "EINTR"};
  }
  if (f == "read" || f == "pread") {
    return {"EIO", "EINTR", "short"};
  }
  if (f == "write" || f == "pwrite" || f == "sendfile") {
    return {"EIO", "ENOSPC", "EFBIG", "EINTR", "short"};
  }
  if (f == "fchmod" || f == "chmod" || f == "fchmodat") {
    return {"EPERM", "EIO"};
  }
  if (f == "fsync" || f == "fdatasync" || f == "sync_file_range") {
    return {"EIO", "ENOSPC"};
  }
  return {"EACCES", "ENOSPC", "EIO"};  // linking, renaming, making folders
}

// Failures after which the work cannot be whole: a success is a lie then.
bool cannotSucceedAfter(const CountedCall& call, const std::string& how) {
  if (how == "EINTR" || how == "short") {
    return false;
  }
  const std::string& f = call.function;
  return f == "write" || f == "pwrite" || f == "sendfile" || f == "linkat" || f == "renameat" ||
         ((f == "fsync" || f == "fdatasync") && call.detail.starts_with("file"));
}

bool isOneLine(const std::string& text, const std::string& prefix) {
  return text.starts_with(prefix) && text.ends_with('\n') && text.find('\n') == text.size() - 1;
}

std::string temporaryFilesIn(const std::string& folder) {
  std::string found;
  for (const std::string& name : testsupport::folderEntries(folder)) {
    if (name.starts_with(".velmora-")) {
      found += " " + folder + "/" + name;
    }
  }
  return found;
}

std::string nameOf(const Case& c) {
  static const char* const seconds[] = {"Alone", "WithFlippedTag", "WithSigterm"};
  return std::string(c.row->name) + "_" + seconds[static_cast<int>(c.second)] + "_" +
         std::to_string(c.shard);
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
  return nameOf(info.param);
}

// For the test's name in listings.
void PrintTo(const Case& c, std::ostream* out) {
  *out << nameOf(c);
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const Row& row : kRows) {
    for (const Second second : {Second::None, Second::FlippedTag, Second::Signal}) {
      if (second == Second::FlippedTag && row.tool == Tool::Seal) {
        continue;
      }
      for (int shard = 0; shard < row.shards; ++shard) {
        cases.push_back({&row, second, shard});
      }
    }
  }
  return cases;
}

// On a file system in memory where there is one: every run syncs its file.
std::unique_ptr<testsupport::TemporaryFolderIs> inMemory() {
  if (::access("/dev/shm", W_OK | X_OK) == 0) {
    return std::make_unique<testsupport::TemporaryFolderIs>("/dev/shm");
  }
  return nullptr;
}

// A run in a folder of its own: the tool's output folder `out` (OUTPUT is
// out/package.zip), its $TMPDIR `tmp`, and what the run left in both.
struct Trial {
  FaultRun run;
  Snapshot out;
  std::string leftovers;  // temporary files, named
  std::string err;        // standard error, with the run's folder as "RUN"
};

std::string withFolderAs(std::string text, const std::string& folder, const std::string& name) {
  for (std::size_t at = text.find(folder); at != std::string::npos;
       at = text.find(folder, at + name.size())) {
    text.replace(at, folder.size(), name);
  }
  return text;
}

// Whether `call` is the clean run's first start of a thread.
bool startsTheSignalWatch(const Trial& clean, const CountedCall& call) {
  for (const CountedCall& made : clean.run.calls) {
    if (made.function == "pthread_create") {
      return made.thread == call.thread && made.index == call.index;
    }
  }
  return false;
}

class EveryCallFails : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override;
  const Row& row() const { return *GetParam().row; }
  std::string binary() const {
    return row().tool == Tool::Seal ? VELMORA_SEAL_BINARY : VELMORA_DECRYPT_BINARY;
  }
  Trial attempt(const testsupport::FaultPlan& plan);
  void checkCleanRun(const Trial& clean);
  std::vector<std::string> problemsOf(const Trial& trial, const Trial& clean,
                                      const testsupport::FaultPlan& plan);
  std::vector<testsupport::FaultPlan> plansFor(const Trial& clean) const;
  bool outputIsWhole(const Trial& trial);

  std::unique_ptr<testsupport::TemporaryFolderIs> memory_ = inMemory();
  testsupport::TempDir dir_;
  common::Bytes inner_;
  std::string innerText_;
  std::string privateKey_;
  std::string publicKey_;
  std::string input_;  // the package to decrypt, or the archive to seal
  std::string prefix_;
  Snapshot before_;  // the output folder as each run finds it
  int runs_ = 0;
};

void EveryCallFails::SetUp() {
  const bool seals = row().tool == Tool::Seal;
  EVP_PKEY* rsa = testsupport::rsaKey(seals ? 2048 : 1024);
  privateKey_ = dir_.write("key.pem", testsupport::pkcs8Pem(rsa));
  publicKey_ = dir_.write("key.pub", testsupport::publicKeyPem(rsa));
  const std::string notes = "what the report says\n";
  inner_ = testsupport::writeZip(
      {{.name = "Report/data.bin", .data = testsupport::randomBytes(row().contentSize)},
       {.name = "Report/notes.txt", .data = {notes.begin(), notes.end()}, .method = 8}});
  innerText_.assign(inner_.begin(), inner_.end());
  if (seals) {
    input_ = dir_.write("Report.zip", inner_);
    prefix_ = "velmora-seal: ";
  } else {
    testsupport::SealedParts parts = testsupport::seal(rsa, inner_);
    if (GetParam().second == Second::FlippedTag) {
      parts.sealedData.back() ^= 1;
    }
    input_ = dir_.write("package.zip",
                        testsupport::writeZip(testsupport::packageEntries(parts, row().method)));
    prefix_ = "velmora-decrypt: ";
  }
  if (row().replacesAFile) {
    before_[seals ? "package.zip" : "Report.zip"] = {"an older one\n", 0604};
  }
}

Trial EveryCallFails::attempt(const testsupport::FaultPlan& given) {
  const std::string folder = dir_.path() + "/run-" + std::to_string(++runs_);
  const std::string out = folder + "/out";
  std::filesystem::create_directories(out);
  std::filesystem::create_directories(folder + "/tmp");
  for (const auto& [name, file] : before_) {
    const std::string path =
        dir_.write("run-" + std::to_string(runs_) + "/out/" + name, file.first);
    ::chmod(path.c_str(), file.second);
  }
  testsupport::FaultPlan plan = given;
  plan.unnamedFiles = row().unnamedFiles;
  plan.temporaryFolder = folder + "/tmp";
  if (row().readOnly != ReadOnly::Nothing) {
    plan.readOnly.push_back(std::filesystem::canonical(out).string());
  }
  if (row().readOnly == ReadOnly::Everywhere) {
    plan.readOnly.push_back(std::filesystem::canonical(plan.temporaryFolder).string());
  }
  const bool seals = row().tool == Tool::Seal;
  Trial trial;
  trial.run = testsupport::runWithFault(
      binary(), folder,
      seals ? std::vector<std::string>{publicKey_, input_, out + "/package.zip"}
            : std::vector<std::string>{input_, privateKey_, out},
      plan);
  trial.out = snapshotOf(out);
  trial.leftovers = temporaryFilesIn(out) + temporaryFilesIn(folder + "/tmp");
  trial.err = withFolderAs(trial.run.outcome.err, folder, "RUN");
  std::filesystem::remove_all(folder);
  return trial;
}

// Whether the output is what a successful run makes: the inner archive,
// byte for byte, as the output folder's only file, with the mode it should
// have. A package is checked by opening it again.
bool EveryCallFails::outputIsWhole(const Trial& trial) {
  const bool seals = row().tool == Tool::Seal;
  const std::string name = seals ? "package.zip" : "Report.zip";
  const unsigned mode = row().replacesAFile ? 0604 : 0640;
  if (trial.out.size() != 1 || !trial.out.contains(name) || trial.out.at(name).second != mode) {
    return false;
  }
  if (!seals) {
    return trial.out.at(name).first == innerText_;
  }
  const std::string check = dir_.path() + "/check";
  std::filesystem::remove_all(check);
  std::filesystem::create_directories(check);
  const std::string package = dir_.write("package-check.zip", trial.out.at(name).first);
  core::DecryptOptions quiet;
  quiet.writeLine = [](std::string_view) {};
  const auto opened = core::decryptHybridZip(package, privateKey_, check, quiet);
  return opened && contentOf(check + "/Report.zip") == innerText_;
}

// The run with nothing made to fail, checked against what the row states.
void EveryCallFails::checkCleanRun(const Trial& clean) {
  const testsupport::ToolOutcome& outcome = clean.run.outcome;
  const std::string out = "RUN/out";
  ASSERT_FALSE(clean.run.calls.empty()) << "no call was counted: " << outcome.err;
  if (row().tool == Tool::Seal) {
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_TRUE(clean.err.starts_with("velmora-seal: wrote " + out +
                                      "/package.zip for the key with SHA256 fingerprint "))
        << clean.err;
    ASSERT_TRUE(outputIsWhole(clean));
  } else if (GetParam().second == Second::FlippedTag) {
    ASSERT_EQ(outcome.status, 1);
    ASSERT_EQ(outcome.err, "velmora-decrypt: message authentication failed\n");
    ASSERT_EQ(clean.out, before_);
  } else if (*row().cleanError != '\0') {
    ASSERT_EQ(outcome.status, 1);
    ASSERT_EQ(clean.err, row().cleanError);
    ASSERT_EQ(clean.out, before_);
  } else {
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_EQ(outcome.out, "f.Name: encrypted_key.bin\nf.Name: encrypted_data.bin\n");
    ASSERT_EQ(clean.err, "velmora-decrypt: wrote " + out + "/Report.zip\n");
    ASSERT_TRUE(outputIsWhole(clean));
  }
  ASSERT_EQ(clean.leftovers, "");
}

// What is wrong with a run in which `plan` made a call fail; nothing when
// it ended as it should.
std::vector<std::string> EveryCallFails::problemsOf(const Trial& trial, const Trial& clean,
                                                    const testsupport::FaultPlan& plan) {
  const testsupport::ToolOutcome& outcome = trial.run.outcome;
  if (outcome.status == -1) {
    return {"it did not end within a minute"};
  }
  const bool signal = plan.signalAfter;
  std::vector<std::string> problems;
  if (outcome.status != 0 && outcome.status != 1 && !(signal && outcome.status == 128 + SIGTERM)) {
    problems.push_back("it ended with status " + std::to_string(outcome.status));
  }
  // The tools start their signal watch first. Without it a signal keeps
  // its default action, which ends the tool at once, with nothing said; an
  // unnamed file goes with the process.
  const bool watchless = signal && outcome.status == 128 + SIGTERM && outcome.err.empty() &&
                         startsTheSignalWatch(clean, *plan.call);
  if (!isOneLine(outcome.err, prefix_) && !watchless) {
    problems.push_back("standard error is not one line of the tool's");
  }
  if (!trial.leftovers.empty()) {
    problems.push_back("temporary files are left:" + trial.leftovers);
  }
  if (!clean.run.outcome.out.starts_with(outcome.out)) {
    problems.push_back("the listing is not the clean run's");
  }
  const bool sameAsClean = outcome.status == clean.run.outcome.status && trial.err == clean.err &&
                           (outcome.status == 0 ? outputIsWhole(trial) : trial.out == before_);
  const bool triedAgain = plan.how == "EINTR" || plan.how == "short";
  if (!trial.run.failed) {
    // The other threads' calls may depend on how far the main thread got.
    if (!plan.anyThread && plan.call->thread == 0) {
      problems.push_back("the call was not made: the calls differ from run to run");
    } else if (!sameAsClean) {
      problems.push_back("no call failed, yet the run is not the clean one");
    }
  } else if (triedAgain && !signal && !sameAsClean) {
    problems.push_back("the call was not tried again");
  } else if (outcome.status == 0) {
    if (GetParam().second == Second::FlippedTag || *row().cleanError != '\0') {
      problems.push_back("a failure is reported as success");
    } else if (cannotSucceedAfter(*plan.call, plan.how)) {
      problems.push_back("the failure is reported as success");
    } else if (!sameAsClean) {
      problems.push_back("it succeeded, but not with the clean run's output");
    }
  } else if (trial.out != before_) {
    problems.push_back("it failed, but the output folder changed");
  }
  return problems;
}

// The runs of this case: each call of its share of the clean run's, failed
// each way it can fail.
std::vector<testsupport::FaultPlan> EveryCallFails::plansFor(const Trial& clean) const {
  std::vector<testsupport::FaultPlan> plans;
  std::set<std::pair<long, std::string>> sharedTaken;
  std::size_t chosen = 0;
  for (const CountedCall& call : clean.run.calls) {
    const bool shared = row().sharedWork && call.thread != 0;
    if (shared && !sharedTaken.insert({call.index, call.function}).second) {
      continue;
    }
    if (chosen++ % (row().everyNth * static_cast<std::size_t>(row().shards)) !=
        row().everyNth * static_cast<std::size_t>(GetParam().shard)) {
      continue;
    }
    for (const std::string& how : waysToFail(call)) {
      testsupport::FaultPlan plan;
      plan.call = call;
      plan.anyThread = shared;
      plan.how = how;
      plan.signalAfter = GetParam().second == Second::Signal;
      plans.push_back(plan);
    }
  }
  return plans;
}

TEST_P(EveryCallFails, EndsCleanly) {
  const Trial clean = attempt({});
  checkCleanRun(clean);
  if (HasFatalFailure()) {
    return;
  }
  const std::vector<testsupport::FaultPlan> plans = plansFor(clean);
  int failed = 0;
  int wrong = 0;
  for (const testsupport::FaultPlan& plan : plans) {
    const Trial trial = attempt(plan);
    failed += trial.run.failed ? 1 : 0;
    const std::vector<std::string> problems = problemsOf(trial, clean, plan);
    if (!problems.empty() && ++wrong <= 100) {
      std::string text;
      for (const std::string& problem : problems) {
        text += "\n  " + problem;
      }
      ADD_FAILURE() << (plan.anyThread ? "any thread's call " + std::to_string(plan.call->index) +
                                             ", " + plan.call->function
                                       : plan.call->name())
                    << ", failing with " << plan.how << (plan.signalAfter ? ", then SIGTERM" : "")
                    << ":" << text << "\n  status " << trial.run.outcome.status
                    << ", standard error:\n"
                    << trial.err << "made at:\n"
                    << testsupport::callersIn(trial.run, binary());
    }
  }
  std::printf("%zu runs, the call failed in %d, %d ended wrong\n", plans.size() + 1, failed, wrong);
}

INSTANTIATE_TEST_SUITE_P(Table, EveryCallFails, testing::ValuesIn(allCases()), caseName);

}  // namespace
