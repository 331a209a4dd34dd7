// Every test vector in data/, run against the real velmora-decrypt: the
// .vector file says which file it must write (and its SHA-256) or which
// error it must give.
#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/tool_run.hpp"

namespace {

// One .vector file as read back. Folders have a list of their own because their line may occur
// more than once, while the map keeps only the last value of a name.
struct Vector {
  std::string name;
  std::map<std::string, std::string> fields;
  std::vector<std::string> folders;
};

// A failing case is named, not dumped byte by byte.
void PrintTo(const Vector& vector, std::ostream* out) {
  *out << vector.name;
}

std::vector<Vector> readVectors() {
  std::vector<Vector> all;
  for (const auto& file : std::filesystem::directory_iterator(VELMORA_VECTORS_DIR)) {
    if (file.path().extension() != ".vector") {
      continue;
    }
    Vector vector;
    vector.name = file.path().stem().string();
    std::ifstream in(file.path());
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line.starts_with('#')) {
        continue;
      }
      // Splits at the first ": " only, since an error text can contain more of them: "error: not
      // valid: x" gives "error" and "not valid: x". Without a ": " the whole line is the name and
      // the value is empty.
      const std::size_t colon = line.find(": ");
      const std::string key = line.substr(0, colon);
      const std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
      if (key == "folder") {
        vector.folders.push_back(value);
      } else {
        vector.fields[key] = value;
      }
    }
    all.push_back(std::move(vector));
  }
  // A directory is listed in no fixed order; sorting keeps the order of the tests the same
  // everywhere.
  std::sort(all.begin(), all.end(),
            [](const Vector& a, const Vector& b) { return a.name < b.name; });
  return all;
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) {
    // High half first: the byte 0xaf gives "af", in lower case like the sums in the .vector files.
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

// The files in a folder and below it, folders left out, relative to it.
std::vector<std::string> filesBelow(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) {
      // The order is the iterator's own, which does no harm here as the test expects one file or
      // none.
      files.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
  }
  return files;
}

class VectorTest : public testing::TestWithParam<Vector> {};

TEST_P(VectorTest, DecryptGivesTheStatedOutcome) {
  const Vector& vector = GetParam();
  // A missing field reads as empty, so an incomplete .vector file fails a comparison below instead
  // of throwing.
  const auto field = [&](const std::string& key) {
    const auto found = vector.fields.find(key);
    return found != vector.fields.end() ? found->second : std::string();
  };
  testsupport::TempDir dir;
  const std::string out = dir.path() + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  // mkdir makes one level at a time, so a nested folder must be listed after its parent.
  for (const std::string& folder : vector.folders) {
    ASSERT_EQ(mkdir((out + "/" + folder).c_str(), 0755), 0);
  }
  const std::string vectors = VELMORA_VECTORS_DIR;
  const auto run =
      testsupport::runTool(VELMORA_DECRYPT_BINARY, dir.path(),
                           {vectors + "/" + field("package"), vectors + "/" + field("key"), out});
  const std::string expect = field("expect");
  if (expect == "success") {
    const std::string output = field("output");
    // Stops here on failure, as there would be no output file to read and hash.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "velmora-decrypt: wrote " + out + "/" + output + "\n");
    // The stated file must be the only one: a leftover temporary file or a second output fails the
    // test.
    EXPECT_EQ(filesBelow(out), std::vector<std::string>{output});
    EXPECT_EQ(sha256Hex(testsupport::readFile(out + "/" + output)), field("sha256"));
  } else {
    // Catches a missing or misspelt expect field, which would otherwise pass for a failure vector.
    ASSERT_EQ(expect, "failure");
    const std::string error =
        replaced(replaced(field("error"), "{vectors}", vectors), "{out}", out);
    EXPECT_EQ(run.status, 1);
    // The vector states the decryptor's error; the command line may add one
    // hint line about the key file after it.
    const std::size_t firstEnd = run.err.find('\n');
    // Has to hold before the lines below, which cut the text at this position.
    ASSERT_NE(firstEnd, std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(0, firstEnd + 1), "velmora-decrypt: " + error + "\n");
    const std::string rest = run.err.substr(firstEnd + 1);
    // Either nothing follows, or exactly one hint line whose only line break is its last
    // character.
    EXPECT_TRUE(rest.empty() ||
                (rest.starts_with("velmora-decrypt: hint: ") && rest.find('\n') == rest.size() - 1))
        << rest;
    // A refused package must leave no file behind, not even a partial one; folders made above do
    // not count.
    EXPECT_EQ(filesBelow(out), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, VectorTest, testing::ValuesIn(readVectors()),
                         [](const auto& test) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so check-01-not-zip runs as check_01_not_zip. Two vectors
                           // whose names differ only in "-" and "_" would clash.
                           std::string name = test.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
