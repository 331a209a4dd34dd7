// Arithmetic in GHASH's field, GF(2^128) with GCM's bit order, for joining
// hashes of slices computed apart: a hash over A || B is the hash of A
// times H to the number of B's blocks, plus the hash of B. Only a few
// products per slice, so a plain routine serves; it runs in constant time,
// since its operands come from the key.
#pragma once

#include <cstdint>
#include <span>

namespace core {

// A field element as GCM writes it: `high` holds bytes 0 to 7 big-endian,
// `low` bytes 8 to 15. Bit 0 of byte 0 (its most significant bit) is the
// coefficient of x^0.
struct GhashBlock {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  static GhashBlock fromBytes(std::span<const std::uint8_t, 16> bytes);
  void toBytes(std::span<std::uint8_t, 16> bytes) const;

  GhashBlock& operator^=(const GhashBlock& other) {
    high ^= other.high;
    low ^= other.low;
    return *this;
  }
  friend bool operator==(const GhashBlock&, const GhashBlock&) = default;
};

inline constexpr GhashBlock kGhashOne{std::uint64_t{1} << 63, 0};

GhashBlock ghashMultiply(const GhashBlock& x, const GhashBlock& y);
// h to the power `exponent`; the exponent is taken as public (it is a
// block count), h is not.
GhashBlock ghashPower(const GhashBlock& h, std::uint64_t exponent);

}  // namespace core
