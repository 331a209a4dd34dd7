/*
 * Turns a PNG file into a plain RGB buffer in stages. readPng checks the signature, walks the
 * chunks with their checksums and gathers the header and the compressed data; zlib inflates that
 * into filtered rows, unfilter restores them in place, and a last loop copies out the colours. The
 * buffer sizes follow from the header, so readHeader bounds it before anything is allocated from
 * it.
 */
#include "tests/gui/support/png_image.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace guitest {
namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";

std::uint32_t bigEndian(const std::uint8_t* at) {
  return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 |
         std::uint32_t(at[3]);
}

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Bytes per pixel, 3 or 4; 0 means that no header chunk has been read yet, which readPng tests
  // for after its loop.
  std::size_t channels = 0;
};

common::Result<Header> readHeader(const common::Bytes& data) {
  if (data.size() != 13)
    return common::fail("png: the header chunk is not 13 bytes");
  const std::uint8_t depth = data[8];
  const std::uint8_t colour = data[9];
  const std::uint8_t interlace = data[12];
  if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0)
    return common::fail("png: only 8-bit RGB or RGBA pictures that are not interlaced are read");
  Header header{bigEndian(data.data()), bigEndian(data.data() + 4), colour == 2 ? 3u : 4u};
  // At the limit, 16384 x 16384 in RGBA, the rows take 65537 * 16384 bytes, about 1 GiB, and both
  // sides still fit an int.
  if (header.width == 0 || header.height == 0 || header.width > 1 << 14 || header.height > 1 << 14)
    return common::fail("png: no picture of that size is read");
  return header;
}

// Each row's filter undone in place: the bytes before it in the row (a
// pixel back) and above it are already the picture's own.
common::Result<void> unfilter(common::Bytes& rows, const Header& header) {
  const std::size_t bpp = header.channels;
  const std::size_t stride = header.width * bpp;
  for (std::size_t y = 0; y < header.height; ++y) {
    std::uint8_t* row = rows.data() + y * (stride + 1);
    // Row still points at its filter byte here, so this is the first pixel byte of the row above.
    // It is null on the first row, whose missing neighbours count as 0.
    const std::uint8_t* above = y == 0 ? nullptr : row - (stride + 1) + 1;
    const std::uint8_t filter = row[0];
    ++row;
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0;
      const int b = above ? above[i] : 0;
      const int c = above && i >= bpp ? above[i - bpp] : 0;
      int predicted = 0;
      if (filter == 1) {
        predicted = a;
      } else if (filter == 2) {
        predicted = b;
      } else if (filter == 3) {
        predicted = (a + b) / 2;
      } else if (filter == 4) {
        const int p = a + b - c;
        const int pa = std::abs(p - a);
        const int pb = std::abs(p - b);
        const int pc = std::abs(p - c);
        // Ties go to a, then to b. With a = 1, b = 25 and c = 200, p is -174 and the distances
        // 175, 199 and 374 pick a.
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter != 0) {
        return common::fail("png: unknown row filter " + std::to_string(filter));
      }
      // The sum wraps at 256, as the format has it: 69 on a predicted 255 gives 324, kept as 68.
      row[i] = static_cast<std::uint8_t>(row[i] + predicted);
    }
  }
  return {};
}

}  // namespace

std::array<int, 3> PngImage::pixel(int x, int y) const {
  const std::size_t at = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
  return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

common::Result<PngImage> readPng(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const common::Bytes file(std::istreambuf_iterator<char>(in), {});
  if (file.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), file.begin(),
                  [](char a, std::uint8_t b) { return std::uint8_t(a) == b; }))
    return common::fail("png: " + path + " is no PNG picture");
  Header header;
  common::Bytes compressed;
  for (std::size_t at = kSignature.size(); at + 12 <= file.size();) {
    const std::size_t length = bigEndian(file.data() + at);
    // The loop's condition leaves at least 12 bytes, so the subtraction cannot wrap; this has to
    // come before the reads below, which trust length.
    if (length > file.size() - at - 12)
      return common::fail("png: a chunk runs past the end of the file");
    const std::uint8_t* type = file.data() + at + 4;
    // The checksum covers the type and the data but not the length field, hence the 4 extra bytes.
    const auto crc = crc32(0, type, static_cast<uInt>(length + 4));
    if (crc != bigEndian(type + 4 + length))
      return common::fail("png: a chunk's checksum does not match");
    const std::string_view name(reinterpret_cast<const char*>(type), 4);
    const common::Bytes data(type + 4, type + 4 + length);
    if (name == "IHDR") {
      auto read = readHeader(data);
      if (!read)
        return common::fail(read.error());
      header = *read;
    } else if (name == "IDAT") {
      // One zlib stream may be split over several of these chunks, so they are joined before
      // inflating.
      compressed.insert(compressed.end(), data.begin(), data.end());
    } else if (name == "IEND") {
      break;
    }
    at += length + 12;
  }
  if (header.channels == 0)
    return common::fail("png: no header chunk");
  // Each row has a filter byte in front: 2 x 5 in RGB takes (2 * 3 + 1) * 5 = 35 bytes.
  common::Bytes rows((header.width * header.channels + 1) * header.height);
  uLongf size = rows.size();
  // Data too long for rows makes uncompress fail; data too short shows only in size.
  if (uncompress(rows.data(), &size, compressed.data(), compressed.size()) != Z_OK ||
      size != rows.size())
    return common::fail("png: the picture's data does not inflate to its size");
  if (auto undone = unfilter(rows, header); !undone)
    return common::fail(undone.error());

  PngImage image{int(header.width), int(header.height), {}};
  image.rgb.reserve(std::size_t(header.width) * header.height * 3);
  for (std::size_t y = 0; y < header.height; ++y) {
    const std::uint8_t* row = rows.data() + y * (header.width * header.channels + 1) + 1;
    for (std::size_t x = 0; x < header.width; ++x)
      image.rgb.insert(image.rgb.end(), row + x * header.channels, row + x * header.channels + 3);
  }
  return image;
}

}  // namespace guitest
