/*
 * Tests the opening of AES-GCM data in two forms, core::decryptAES on a whole buffer and
 * core::GcmOpener on a stream of pieces. The sealed input is a 12-byte nonce, the ciphertext and a
 * 16-byte tag, made by the test support from random keys and plaintexts, so results are compared
 * with what was just generated. The streaming tests mostly go through a helper that feeds the
 * pieces to update, then calls finish, and collects the plaintext from the sink. Both forms are
 * held to the same error texts and the same order of checks.
 */
#include "core/aes_gcm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/keys.hpp"

namespace {

using common::Bytes;

constexpr const char* kTooShort = "cipher data too short";
constexpr const char* kAuthFailed = "message authentication failed";

// A success becomes text as well, so data that opens when it should not shows up as a mismatch
// such as "no error, 40 bytes", and error() is not asked of a result that holds a value.
std::string errorOf(const common::Result<Bytes>& result) {
  return result ? "no error, " + std::to_string(result->size()) + " bytes"
                : result.error().message();
}

class AesKeySizeTest : public testing::TestWithParam<std::size_t> {};

TEST_P(AesKeySizeTest, OpensWhatTheSameKeySealed) {
  Bytes key = testsupport::randomBytes(GetParam());
  Bytes plain = testsupport::randomBytes(1000);
  common::Result<Bytes> opened = core::decryptAES(testsupport::sealAesGcm(key, plain), key);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, plain);
}

// Key sizes in bytes, for AES-128, AES-192 and AES-256.
INSTANTIATE_TEST_SUITE_P(Bytes, AesKeySizeTest, testing::Values(16, 24, 32));

TEST(DecryptAesTest, SealedEmptyPlaintextOpensToNothing) {
  Bytes key = testsupport::randomBytes(32);
  Bytes sealed = testsupport::sealAesGcm(key, {});
  // 12 bytes of nonce, no ciphertext and 16 bytes of tag.
  ASSERT_EQ(sealed.size(), 28u);
  common::Result<Bytes> opened = core::decryptAES(sealed, key);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_TRUE(opened->empty());
}

struct AesFailure {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::size_t keySize;
  std::size_t sealedSize;  // random bytes of this length
  const char* expected;
};

class AesFailureTest : public testing::TestWithParam<AesFailure> {};

TEST_P(AesFailureTest, GivesItsError) {
  const AesFailure& c = GetParam();
  Bytes key = testsupport::randomBytes(c.keySize);
  EXPECT_EQ(errorOf(core::decryptAES(testsupport::randomBytes(c.sealedSize), key)), c.expected);
}

// In the order they are checked: the key size wins over short data, short
// data over authentication.
INSTANTIATE_TEST_SUITE_P(
    Table, AesFailureTest,
    testing::Values(AesFailure{"KeySizeBeforeEmptyData", 20, 0, "invalid aes key size 20"},
                    AesFailure{"EmptyKey", 0, 100, "invalid aes key size 0"},
                    AesFailure{"LongKey", 33, 100, "invalid aes key size 33"},
                    AesFailure{"Empty", 16, 0, kTooShort},
                    AesFailure{"ElevenBytes", 16, 11, kTooShort},
                    AesFailure{"NonceOnly", 16, 12, kAuthFailed},
                    AesFailure{"PartOfTag", 16, 27, kAuthFailed},
                    AesFailure{"WholeButForged", 32, 100, kAuthFailed}),
    [](const testing::TestParamInfo<AesFailure>& row) { return std::string(row.param.name); });

TEST(DecryptAesTest, AnyFlippedBitFailsAuthentication) {
  Bytes key = testsupport::randomBytes(16);
  // 12 + 40 + 16 = 68 bytes: the nonce is at 0 to 11, the ciphertext at 12 to 51, the tag at 52 to
  // 67.
  Bytes sealed = testsupport::sealAesGcm(key, testsupport::randomBytes(40));
  // First and last of the nonce, the ciphertext and the tag.
  for (std::size_t at : {0u, 11u, 12u, 51u, 52u, 67u}) {
    for (int bit : {0, 7}) {
      // A new copy for each round, so that exactly one bit differs from the sealed data.
      Bytes damaged = sealed;
      damaged[at] ^= static_cast<std::uint8_t>(1u << bit);
      EXPECT_EQ(errorOf(core::decryptAES(damaged, key)), kAuthFailed)
          << "byte " << at << " bit " << bit;
    }
  }
}

TEST(DecryptAesTest, DataSealedWithAdditionalDataDoesNotOpen) {
  Bytes key = testsupport::randomBytes(32);
  // The tag also covers "header", which decryptAES has no parameter for, so the right key and
  // undamaged bytes still fail.
  Bytes sealed =
      testsupport::sealAesGcm(key, testsupport::randomBytes(64), testsupport::asBytes("header"));
  EXPECT_EQ(errorOf(core::decryptAES(sealed, key)), kAuthFailed);
}

// Runs the streaming form over sealed in pieces of the given sizes (the last
// size repeats until the data ends) and returns what reached the sink.
common::Result<Bytes> openInPieces(const Bytes& key, const Bytes& sealed,
                                   const std::vector<std::size_t>& sizes) {
  common::Result<core::GcmOpener> opener = core::GcmOpener::create(key);
  if (!opener) {
    return common::fail(opener.error());
  }
  Bytes out;
  // Plaintext can arrive here before the tag has been checked. It is handed to the caller only
  // once finish succeeds; on an error it is dropped with this function's locals.
  core::PlaintextSink sink = [&](common::ByteView piece) -> common::Result<void> {
    out.insert(out.end(), piece.begin(), piece.end());
    return {};
  };
  std::size_t pos = 0;
  for (std::size_t i = 0; pos < sealed.size(); ++i) {
    // For 1028 sealed bytes and sizes 5, 7, 13, 3, 17 the pieces are 5, 7, 13, 3, then 58 of 17
    // and a last one of 14. The list must not be empty, and its last size must not be 0, or the
    // loop would not end.
    std::size_t size = std::min(sizes[std::min(i, sizes.size() - 1)], sealed.size() - pos);
    common::Result<void> fed = opener->update(common::ByteView(sealed).subspan(pos, size), sink);
    if (!fed) {
      return common::fail(fed.error());
    }
    pos += size;
  }
  // The tag is the end of the data, and only this call tells the opener that no more will come.
  common::Result<void> finished = opener->finish(sink);
  if (!finished) {
    return common::fail(finished.error());
  }
  return out;
}

struct Pieces {
  const char* name;
  std::size_t plainSize;
  std::vector<std::size_t> sizes;
};

class StreamingTest : public testing::TestWithParam<Pieces> {};

TEST_P(StreamingTest, GivesTheSamePlaintextAsOnePiece) {
  Bytes key = testsupport::randomBytes(32);
  Bytes plain = testsupport::randomBytes(GetParam().plainSize);
  Bytes sealed = testsupport::sealAesGcm(key, plain);
  common::Result<Bytes> opened = openInPieces(key, sealed, GetParam().sizes);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, plain);

  Bytes forged = sealed;
  // The last byte belongs to the tag, so nonce and ciphertext are intact and the failure comes
  // from the tag alone.
  forged.back() ^= 1;
  EXPECT_EQ(errorOf(openInPieces(key, forged, GetParam().sizes)), kAuthFailed);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StreamingTest,
    testing::Values(Pieces{"OneByte", 300, {1}}, Pieces{"Odd", 1000, {5, 7, 13, 3, 17}},
                    Pieces{"NonceSplit", 100, {11, 1, 8, 100}},
                    Pieces{"TagSplit", 100, {12, 99, 1, 16}}, Pieces{"Empty", 0, {1}},
                    Pieces{"WithEmptyPieces", 50, {0, 20, 0, 30}},
                    // Pieces beyond the cipher's slice size, not a multiple of it.
                    Pieces{"Large", (3u << 20) + 123, {(2u << 20) + 5, 9, 1u << 20}}),
    [](const testing::TestParamInfo<Pieces>& row) { return std::string(row.param.name); });

TEST(GcmOpenerTest, StreamingFailsInTheSameOrder) {
  // 11 bytes are one short of a nonce. The 27 below hold a nonce but are one short of nonce and
  // tag, which counts as failed authentication, as in the one-piece form.
  EXPECT_EQ(errorOf(openInPieces(testsupport::randomBytes(24), Bytes(11, 0), {4})), kTooShort);
  EXPECT_EQ(errorOf(openInPieces(testsupport::randomBytes(24), Bytes(27, 0), {4})), kAuthFailed);
  EXPECT_EQ(core::GcmOpener::create(testsupport::randomBytes(20)).error().message(),
            "invalid aes key size 20");
}

TEST(GcmOpenerTest, PassesSinkErrorsOnUnchanged) {
  Bytes key = testsupport::randomBytes(16);
  Bytes sealed = testsupport::sealAesGcm(key, testsupport::randomBytes(100));
  common::Result<core::GcmOpener> opener = core::GcmOpener::create(key);
  ASSERT_TRUE(opener.has_value());
  // The sink is called during update, so its error comes back from there, without waiting for
  // finish.
  common::Result<void> fed = opener->update(
      sealed, [](common::ByteView) -> common::Result<void> { return common::fail("disk full"); });
  ASSERT_FALSE(fed.has_value());
  EXPECT_EQ(fed.error().message(), "disk full");
}

}  // namespace
