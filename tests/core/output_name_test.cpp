/*
 * Checks how the name of an archive's first entry becomes the place where the output zip is
 * written. The table test runs each entry name through core::directoryPart and hands that result
 * to core::outputTarget, so one row covers both steps in the order they depend on each other. Two
 * further tests take core::cleanPath and the output folder argument on their own. Nothing is
 * created on disk: the checks compare strings and error messages.
 */
#include "core/output_name.hpp"

#include <gtest/gtest.h>

namespace {

// Expected both for a relative name that climbs out with ".." and for a rooted name when the
// output folder is empty.
constexpr const char* kRefused = "failed to detect original folder name";

struct NamingCase {
  std::string firstEntry;
  // Compared for refused rows too, since the refusal comes from outputTarget and not from
  // directoryPart.
  std::string folderName;
  // Where the output goes in the output folder "out": the package's part
  // and the whole path; both empty when refused with `error`.
  std::string relative;
  std::string path;
  // Left empty by rows that expect success, and its emptiness selects the branch the test takes.
  std::string error = "";
};

// Named by its first entry: the bytes of the whole case would hold
// addresses, and so differ from one build to the next.
void PrintTo(const NamingCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.firstEntry);
}

class NamingTable : public testing::TestWithParam<NamingCase> {};

TEST_P(NamingTable, FolderNameAndOutputTarget) {
  const NamingCase& c = GetParam();
  const std::string folderName = core::directoryPart(c.firstEntry);
  EXPECT_EQ(folderName, c.folderName);
  auto target = core::outputTarget("out", folderName);
  if (!c.error.empty()) {
    // Must be fatal, because the next line reads the error, which an accepted target does not
    // have.
    ASSERT_FALSE(target) << "accepted as " << target->path;
    EXPECT_EQ(target.error().message(), c.error);
  } else {
    ASSERT_TRUE(target) << target.error().message();
    EXPECT_EQ(target->folder, "out");
    EXPECT_EQ(target->relative, c.relative);
    EXPECT_EQ(target->path, c.path);
  }
}

// "a/../../b/c" loses its last element, and "a" cancels one "..", leaving "../b", which is
// refused. "../x" gives "..", and adding ".zip" makes "...zip", an ordinary file name that stays
// inside "out". Names holding a NUL are built with an explicit length, as a plain literal would
// end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    FirstEntry, NamingTable,
    testing::Values(NamingCase{"X/a.txt", "X", "X.zip", "out/X.zip"},
                    NamingCase{"X/", "X", "X.zip", "out/X.zip"},
                    NamingCase{"X//a.txt", "X", "X.zip", "out/X.zip"},
                    NamingCase{"X/./a.txt", "X", "X.zip", "out/X.zip"},
                    NamingCase{"X/sub/a.txt", "X/sub", "X/sub.zip", "out/X/sub.zip"},
                    NamingCase{"a.txt", ".", "..zip", "out/..zip"},
                    NamingCase{"", ".", "..zip", "out/..zip"},
                    NamingCase{"/abs", "/", ".zip", "out/.zip"},
                    NamingCase{"/etc/passwd", "/etc", "etc.zip", "out/etc.zip"},
                    NamingCase{"../x", "..", "...zip", "out/...zip"},
                    NamingCase{"../../x/y", "../../x", "", "", kRefused},
                    NamingCase{"a/../../b/c", "../b", "", "", kRefused},
                    NamingCase{"a\\b/c", "a\\b", "a\\b.zip", "out/a\\b.zip"},
                    NamingCase{"/../../x/y", "/x", "x.zip", "out/x.zip"},
                    NamingCase{std::string("X\0y/a", 5), std::string("X\0y", 3), "", "",
                               "archive entry name holds a nul byte"},
                    // A name that climbs out is refused as such, NUL or not.
                    NamingCase{std::string("../\0/x", 6), std::string("../\0", 4), "", "",
                               kRefused}));

// A ".." removes the element before it, is dropped at the root and is kept at the start of a
// relative path. So "/../a/../b" becomes "/b", while "a/../.." becomes "..".
TEST(CleanPath, ResolvesElementsLexically) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"a/b/", "a/b"},
      {"./a", "a"},
      {"a/..", "."},
      {"../..", "../.."},
      {"a/../..", ".."},
      {"/..", "/"},
      {"/../a/../b", "/b"},
      {"a//b/./c", "a/b/c"},
      {"..", ".."},
      {"out/../x.zip", "x.zip"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(core::cleanPath(in), out) << in;
  }
}

TEST(OutputTarget, FolderIsCleanedAndEmptyFolderMeansWorkingDirectory) {
  struct Case {
    std::string outputFolder;
    std::string folderName;
    std::string folder;  // all three empty: refused
    std::string relative;
    std::string path;
  };
  const Case cases[] = {
      {"out/", "X", "out", "X.zip", "out/X.zip"},
      {"./out/./", "X", "out", "X.zip", "out/X.zip"},
      {"/tmp//o", "/", "/tmp/o", ".zip", "/tmp/o/.zip"},
      {"", "X", ".", "X.zip", "X.zip"},
      {"", ".", ".", "..zip", "..zip"},
      {"", "..", ".", "...zip", "...zip"},
      // With no folder to stay inside, a rooted name would leave it too.
      {"", "/", "", "", ""},
      {"", "/etc", "", "", ""},
      {"", "../b", "", "", ""},
  };
  for (const Case& c : cases) {
    // The added quotes keep an empty folder visible in a failure message.
    SCOPED_TRACE("\"" + c.outputFolder + "\" + \"" + c.folderName + "\"");
    auto target = core::outputTarget(c.outputFolder, c.folderName);
    if (c.path.empty()) {
      ASSERT_FALSE(target) << "accepted as " << target->path;
      EXPECT_EQ(target.error().message(), kRefused);
      continue;
    }
    ASSERT_TRUE(target) << target.error().message();
    // An empty output folder is reported as ".", yet the path gets no "./" in front: "" with "X"
    // gives "X.zip".
    EXPECT_EQ(target->folder, c.folder);
    EXPECT_EQ(target->relative, c.relative);
    EXPECT_EQ(target->path, c.path);
  }
}

}  // namespace
