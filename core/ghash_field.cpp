#include "core/ghash_field.hpp"

namespace core {

GhashBlock GhashBlock::fromBytes(std::span<const std::uint8_t, 16> bytes) {
  GhashBlock block;
  for (std::size_t i = 0; i < 8; ++i) {
    block.high = (block.high << 8) | bytes[i];
    block.low = (block.low << 8) | bytes[i + 8];
  }
  return block;
}

void GhashBlock::toBytes(std::span<std::uint8_t, 16> bytes) const {
  for (std::size_t i = 0; i < 8; ++i) {
    const unsigned shift = 56 - 8 * static_cast<unsigned>(i);
    bytes[i] = static_cast<std::uint8_t>(high >> shift);
    bytes[i + 8] = static_cast<std::uint8_t>(low >> shift);
  }
}

// Shift-and-add with the reduction polynomial 1 + x + x^2 + x^7 + x^128,
// the bits of x taken from x^0 up. Masks instead of branches keep the time
// the same whatever the operands.
GhashBlock ghashMultiply(const GhashBlock& x, const GhashBlock& y) {
  constexpr std::uint64_t kReduction = std::uint64_t{0xe1} << 56;
  GhashBlock product;
  GhashBlock v = y;
  for (unsigned i = 0; i < 128; ++i) {
    const std::uint64_t word = i < 64 ? x.high : x.low;
    const std::uint64_t take = 0 - ((word >> (63 - (i & 63))) & 1);
    product.high ^= v.high & take;
    product.low ^= v.low & take;
    const std::uint64_t overflow = 0 - (v.low & 1);
    v.low = (v.low >> 1) | (v.high << 63);
    v.high = (v.high >> 1) ^ (kReduction & overflow);
  }
  return product;
}

GhashBlock ghashPower(const GhashBlock& h, std::uint64_t exponent) {
  GhashBlock result = kGhashOne;
  GhashBlock square = h;
  while (exponent != 0) {
    if ((exponent & 1) != 0) {
      result = ghashMultiply(result, square);
    }
    exponent >>= 1;
    if (exponent != 0) {
      square = ghashMultiply(square, square);
    }
  }
  return result;
}

}  // namespace core
