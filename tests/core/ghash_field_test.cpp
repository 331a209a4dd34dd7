#include "core/ghash_field.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/hex_bytes.hpp"

namespace {

using core::GhashBlock;
using core::ghashMultiply;
using core::ghashPower;

GhashBlock block(const char* hex) {
  const common::Bytes bytes = testsupport::hexBytes(hex);
  return GhashBlock::fromBytes(std::span<const std::uint8_t, 16>(bytes.data(), 16));
}

std::string hexOf(const GhashBlock& b) {
  std::array<std::uint8_t, 16> bytes{};
  b.toBytes(bytes);
  std::string out;
  for (std::uint8_t byte : bytes) {
    out += "0123456789abcdef"[byte >> 4];
    out += "0123456789abcdef"[byte & 15];
  }
  return out;
}

// GHASH over ciphertext blocks and the length block, by Horner's rule, with
// the hash keys and results printed in the GCM paper's test cases 2
// and 3 (no additional data).
struct GhashCase {
  const char* name;
  const char* h;
  std::vector<const char*> blocks;  // ciphertext, then the length block
  const char* expected;
};

const GhashCase kGhashCases[] = {
    {"Case2",
     "66e94bd4ef8a2c3b884cfa59ca342b2e",
     {"0388dace60b6a392f328c2b971b2fe78", "00000000000000000000000000000080"},
     "f38cbb1ad69223dcc3457ae5b6b0f885"},
    {"Case3",
     "b83b533708bf535d0aa6e52980d53b78",
     {"42831ec2217774244b7221b784d0d49c", "e3aa212f2c02a4e035c17e2329aca12e",
      "21d514b25466931c7d8f6a5aac84aa05", "1ba30b396a0aac973d58e091473f5985",
      "00000000000000000000000000000200"},
     "7f1b32b81b820d02614f8895ac1d4eac"},
};

class GhashCaseTest : public testing::TestWithParam<GhashCase> {};

TEST_P(GhashCaseTest, HornersRuleGivesThePrintedHash) {
  const GhashCase& c = GetParam();
  const GhashBlock h = block(c.h);
  GhashBlock x;
  for (const char* b : c.blocks) {
    x ^= block(b);
    x = ghashMultiply(x, h);
  }
  EXPECT_EQ(hexOf(x), c.expected);
}

INSTANTIATE_TEST_SUITE_P(PublishedCases, GhashCaseTest, testing::ValuesIn(kGhashCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(GhashField, OneIsTheFirstBitAndLeavesAProductAlone) {
  const GhashBlock h = block("b83b533708bf535d0aa6e52980d53b78");
  EXPECT_EQ(hexOf(core::kGhashOne), "80000000000000000000000000000000");
  EXPECT_EQ(ghashMultiply(core::kGhashOne, h), h);
  EXPECT_EQ(ghashMultiply(h, core::kGhashOne), h);
}

// Powers against repeated products, and the exponent rule for the large
// exponents a join meets (a slice of 8 MiB is 2^19 blocks; a message at most
// 2^32 - 2).
TEST(GhashField, PowersAgreeWithRepeatedProducts) {
  const GhashBlock h = block("66e94bd4ef8a2c3b884cfa59ca342b2e");
  GhashBlock product = core::kGhashOne;
  for (std::uint64_t e = 0; e <= 40; ++e) {
    SCOPED_TRACE("exponent " + std::to_string(e));
    EXPECT_EQ(ghashPower(h, e), product);
    product = ghashMultiply(product, h);
  }
  const std::pair<std::uint64_t, std::uint64_t> splits[] = {
      {std::uint64_t{1} << 19, 1}, {(std::uint64_t{1} << 32) - 3, 1}, {123456789, 987654321}};
  for (const auto& [a, b] : splits) {
    SCOPED_TRACE(std::to_string(a) + " + " + std::to_string(b));
    EXPECT_EQ(ghashPower(h, a + b), ghashMultiply(ghashPower(h, a), ghashPower(h, b)));
  }
}

}  // namespace
