// The PNG reader the window tests look at their screenshots with: each row
// filter undone, alpha left out, and a picture it cannot read refused.
#include "tests/gui/support/png_image.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/keys.hpp"

namespace {

using namespace std::string_literals;

// 2 x 5, RGB; the rows filtered with None, Sub, Up, Average and Paeth.
const std::string kEachFilter =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02"
    "\x00\x00\x00\x05\x08\x02\x00\x00\x00\xe0\xd1\xaa\xcb\x00\x00\x00\x2c\x49\x44\x41"
    "\x54\x78\xda\x63\xe0\x3a\x21\xf7\x8b\xb5\x81\x91\x81\x81\xe1\xff\xff\xff\x4c\x82"
    "\x4a\xc6\xae\x61\xe9\xcc\x07\x82\x25\x27\x6f\xd8\xc5\x62\x39\xef\xe2\xdf\xdf\x3f"
    "\x01\xd7\x1b\x0e\xa1\x50\xb7\xa5\x5d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60"
    "\x82"s;

// 2 x 2, RGBA; the rows filtered with Paeth and Average.
const std::string kWithAlpha =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02"
    "\x00\x00\x00\x02\x08\x06\x00\x00\x00\x72\xb6\x0d\x24\x00\x00\x00\x1a\x49\x44\x41"
    "\x54\x78\xda\x63\x61\x64\x62\xfe\xcf\xcc\xcc\xcc\xc8\xcc\xce\xce\xc1\xc8\xca\xca"
    "\xca\x00\x00\x10\x06\x01\x3d\xc4\xb9\xaf\x54\x00\x00\x00\x00\x49\x45\x4e\x44\xae"
    "\x42\x60\x82"s;

// 1 x 1, RGB, interlaced.
const std::string kInterlaced =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01"
    "\x00\x00\x00\x01\x08\x02\x00\x00\x01\xe7\x70\x63\x48\x00\x00\x00\x0c\x49\x44\x41"
    "\x54\x78\xda\x63\x60\x64\x62\x06\x00\x00\x0e\x00\x07\xe9\x92\x37\xd4\x00\x00\x00"
    "\x00\x49\x45\x4e\x44\xae\x42\x60\x82"s;

// Feeds one picture whose five rows use the five filter types, so a slip in one filter shows in
// its own row and may spread to the rows below, which are predicted from it. Some expected values
// need the sum to wrap at 256, such as the 68 under 255 in the third row, where the stored
// difference is 69.
TEST(PngImageTest, EachRowFilterIsUndone) {
  testsupport::TempDir dir;
  const auto image = guitest::readPng(dir.write("filters.png", kEachFilter));
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 5);
  EXPECT_EQ(image->rgb, (std::vector<std::uint8_t>{10,  200, 30, 250, 5,  128, 0,  0,   0,   255,
                                                   255, 255, 17, 34,  51, 68,  85, 102, 200, 100,
                                                   50,  25,  12, 6,   1,  2,   3,  254, 253, 252}));
  // The index here is 3, and below it is (4 * 2 + 0) * 3 = 24, the start of the last row; swapping
  // x and y would read other colours in both.
  EXPECT_EQ(image->pixel(1, 0), (std::array<int, 3>{250, 5, 128}));
  EXPECT_EQ(image->pixel(0, 4), (std::array<int, 3>{1, 2, 3}));
}

// With four bytes a pixel the left neighbour lies four bytes back, so alpha has to go through the
// unfiltering and can be dropped only afterwards. The Paeth row comes first here, where b and c
// are 0 and the prediction comes down to a.
TEST(PngImageTest, AlphaIsLeftOut) {
  testsupport::TempDir dir;
  const auto image = guitest::readPng(dir.write("alpha.png", kWithAlpha));
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(image->rgb, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// The cases stop readPng at its signature, chunk length, checksum and header checks. Cutting the
// file at 60 bytes leaves 60 - 33 - 12 = 15 for the contents of the data chunk that starts at 33,
// fewer than its length field claims.
TEST(PngImageTest, RefusesWhatItCannotRead) {
  std::string damaged = kEachFilter;
  // The signature (8 bytes), the header chunk (25) and the data chunk's length and type (8) end at
  // 41, so the header still reads well and the checksum of the data is the first to disagree.
  damaged[45] = static_cast<char>(damaged[45] ^ 0x01);  // inside the data chunk
  const struct {
    const char* name;
    std::string file;
    // Empty stands for the signature failure, whose message holds a path known only once the file
    // is written.
    std::string error;
  } cases[] = {
      {"interlaced", kInterlaced,
       "png: only 8-bit RGB or RGBA pictures that are not interlaced are read"},
      {"damaged", damaged, "png: a chunk's checksum does not match"},
      {"cut short", kEachFilter.substr(0, 60), "png: a chunk runs past the end of the file"},
      {"no PNG", "GIF89a", ""},
      {"empty", "", ""},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.file);
    const auto image = guitest::readPng(path);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message(),
              c.error.empty() ? "png: " + path + " is no PNG picture" : c.error);
  }
}

}  // namespace
