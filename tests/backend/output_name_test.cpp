#include "backend/core/output_name.hpp"

#include <gtest/gtest.h>

namespace {

// outputTarget's path alone.
common::Result<std::string> outputPath(std::string_view outputFolder, std::string_view folderName) {
  auto target = backend::outputTarget(outputFolder, folderName);
  if (!target) {
    return common::fail(target.error());
  }
  return std::move(target->path);
}

struct NamingCase {
  std::string firstEntry;
  std::string folderName;
  std::string written;  // relative to the output folder "out"; empty: refused
};

class NamingTable : public testing::TestWithParam<NamingCase> {};

TEST_P(NamingTable, FolderNameAndOutputPath) {
  const NamingCase& c = GetParam();
  const std::string folderName = backend::directoryPart(c.firstEntry);
  EXPECT_EQ(folderName, c.folderName);
  auto path = outputPath("out", folderName);
  if (c.written.empty()) {
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "failed to detect original folder name");
  } else {
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, "out/" + c.written);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FirstEntry, NamingTable,
    testing::Values(NamingCase{"X/a.txt", "X", "X.zip"}, NamingCase{"X/", "X", "X.zip"},
                    NamingCase{"X//a.txt", "X", "X.zip"}, NamingCase{"X/./a.txt", "X", "X.zip"},
                    NamingCase{"X/sub/a.txt", "X/sub", "X/sub.zip"},
                    NamingCase{"a.txt", ".", "..zip"}, NamingCase{"", ".", "..zip"},
                    NamingCase{"/abs", "/", ".zip"}, NamingCase{"/etc/passwd", "/etc", "etc.zip"},
                    NamingCase{"../x", "..", "...zip"}, NamingCase{"../../x/y", "../../x", ""},
                    NamingCase{"a/../../b/c", "../b", ""}, NamingCase{"a\\b/c", "a\\b", "a\\b.zip"},
                    NamingCase{"/../../x/y", "/x", "x.zip"}));

TEST(CleanPath, ResolvesElementsLexically) {
  // In "a/../.." the first ".." uses up "a" and the second stays, giving "..". Under a root, a
  // surplus ".." vanishes instead.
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
    EXPECT_EQ(backend::cleanPath(in), out) << in;
  }
}

TEST(OutputPath, FolderIsCleanedAndEmptyFolderMeansWorkingDirectory) {
  EXPECT_EQ(outputPath("out/", "X").value(), "out/X.zip");
  EXPECT_EQ(outputPath("./out/./", "X").value(), "out/X.zip");
  EXPECT_EQ(outputPath("/tmp//o", "/").value(), "/tmp/o/.zip");
  EXPECT_EQ(outputPath("", "X").value(), "X.zip");
  EXPECT_EQ(outputPath("", ".").value(), "..zip");
  EXPECT_EQ(outputPath("", "..").value(), "...zip");
  // With no folder to stay inside, a rooted name would leave it too.
  EXPECT_FALSE(outputPath("", "/"));
  EXPECT_FALSE(outputPath("", "/etc"));
  EXPECT_FALSE(outputPath("", "../b"));
}

}  // namespace
