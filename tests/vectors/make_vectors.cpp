// Makes the test vectors in data/: each a package, the key to open it with,
// and a .vector file that states what velmora-decrypt must make of them.
// Everything random in a real package (the RSA key, the AES key, the nonce,
// the padding of the wrapped key) comes here from SHA-256 over fixed seeds,
// so a run gives the same bytes as the last: the files are reviewed as data.
//
//   make_vectors OUTDIR
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/unique_handle.hpp"
#include "core/hybrid_zip_format.hpp"
#include "core/openssl_handles.hpp"
#include "seal/gcm_sealer.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/zip_writer.hpp"

namespace {

using common::Bytes;
using testsupport::ZipWriterEntry;

// Turns a failed step into an exception, which main catches to print the text and return 1.
void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(what);
  }
}

// SHA-256(seed || counter) blocks, one after the other.
class Stream {
 public:
  explicit Stream(std::string seed) : seed_(std::move(seed)) {}
  // Whole 32-byte digests are appended and the surplus of the last one is dropped, so the next
  // call starts at a new block: take(48) uses two blocks and loses 16 bytes. Splitting, merging or
  // reordering calls therefore changes the bytes that follow, and with them the vectors.
  Bytes take(std::size_t size) {
    Bytes out;
    while (out.size() < size) {
      // The counter goes in as decimal text, so the hashed strings are seed/0, seed/1 and so on.
      std::string block = seed_ + "/" + std::to_string(counter_++);
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const unsigned char*>(block.data()), block.size(), digest);
      out.insert(out.end(), digest, digest + sizeof digest);
    }
    out.resize(size);
    return out;
  }

 private:
  std::string seed_;
  unsigned counter_ = 0;
};

// Reads the bytes as a big-endian number; the returned handle owns it.
core::Bignum number(const Bytes& bytes) {
  return core::Bignum(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// The first prime from a point of the stream on, with gcd(p - 1, e) = 1.
// The top two bits are set so that two of them make a modulus of exactly
// twice their size.
core::Bignum primeFrom(Stream& stream, int bits, BN_CTX* ctx) {
  Bytes start = stream.take(static_cast<std::size_t>(bits / 8));
  // Each factor is then at least 0.75 of 2^bits, so a product of two is at least 0.5625 of 2^(2 *
  // bits), which still has its top bit set. Two 1024-bit primes give a full 2048-bit modulus.
  start.front() |= 0xc0;
  // An odd start, together with the step of 2 below, keeps the search on odd numbers.
  start.back() |= 1;
  core::Bignum p = number(start);
  core::Bignum pMinus1(BN_new()), gcd(BN_new()), e(BN_new());
  // Must be the same exponent that rsaKeyFrom uses, or the gcd test below would not promise that d
  // exists.
  BN_set_word(e.get(), 65537);
  for (;;) {
    BN_sub(pMinus1.get(), p.get(), BN_value_one());
    BN_gcd(gcd.get(), pMinus1.get(), e.get(), ctx);
    // The gcd comes first because it is much cheaper than the primality test. The test may pick
    // its bases at random, but they do not enter the result, so the same seed still leads to the
    // same prime.
    if (BN_is_one(gcd.get()) && BN_check_prime(p.get(), ctx, nullptr) == 1) {
      return p;
    }
    BN_add_word(p.get(), 2);
  }
}

// Builds a full private key from two primes, including the values for the Chinese remainder form.
// The same seed and size give the same key.
core::Pkey rsaKeyFrom(const std::string& seed, int bits) {
  Stream stream(seed);
  core::BnContext ctx(BN_CTX_new());
  // Both primes come from one stream, p first. For 2048 bits each takes 128 bytes, which is four
  // blocks, so q starts its search at block 4.
  core::Bignum p = primeFrom(stream, bits / 2, ctx.get());
  core::Bignum q = primeFrom(stream, bits / 2, ctx.get());
  core::Bignum n(BN_new()), e(BN_new()), d(BN_new()), pm1(BN_new()), qm1(BN_new()), phi(BN_new());
  core::Bignum dp(BN_new()), dq(BN_new()), qinv(BN_new());
  BN_set_word(e.get(), 65537);
  // The order matters: phi needs p - 1 and q - 1, d needs phi, and dp and dq need d. The && stops
  // at the first step that fails. The coefficient is the inverse of q modulo p, not the other way
  // round.
  check(BN_mul(n.get(), p.get(), q.get(), ctx.get()) &&
            BN_sub(pm1.get(), p.get(), BN_value_one()) &&
            BN_sub(qm1.get(), q.get(), BN_value_one()) &&
            BN_mul(phi.get(), pm1.get(), qm1.get(), ctx.get()) &&
            BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()) &&
            BN_mod(dp.get(), d.get(), pm1.get(), ctx.get()) &&
            BN_mod(dq.get(), d.get(), qm1.get(), ctx.get()) &&
            BN_mod_inverse(qinv.get(), q.get(), p.get(), ctx.get()),
        "rsa numbers");
  return core::Pkey(testsupport::rsaKeyOfNumbers({.n = n.get(),
                                                  .e = e.get(),
                                                  .d = d.get(),
                                                  .p = p.get(),
                                                  .q = q.get(),
                                                  .exponent1 = dp.get(),
                                                  .exponent2 = dq.get(),
                                                  .coefficient = qinv.get()}));
}

// The modulus as big-endian bytes, padded to the full key size. It thus has the same length as a
// wrapped key, which lets the two be compared byte by byte as numbers.
Bytes modulusOf(EVP_PKEY* key) {
  // Starting from null makes OpenSSL allocate the number, so it has to be freed here.
  BIGNUM* n = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
  Bytes out(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
  BN_bn2binpad(n, out.data(), static_cast<int>(out.size()));
  BN_free(n);
  return out;
}

// RSAES-PKCS1-v1_5 with the padding string from the stream: 00 02 PS 00 M,
// then the raw RSA operation.
Bytes wrapFor(EVP_PKEY* key, const Bytes& message, Stream& stream) {
  // The modulus length in bytes, 256 for a 2048-bit key. The message must leave room for the three
  // fixed bytes and the padding; the keys wrapped here have 16 to 32 bytes.
  const std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(key));
  Bytes block{0x00, 0x02};
  // Fills up to the place of the separator. With k = 256 and a 32-byte key the loop stops at 223
  // bytes, 2 fixed and 221 of padding; the separator and the key then bring the block to exactly
  // 256.
  while (block.size() < k - message.size() - 1) {
    const std::uint8_t byte = stream.take(1)[0];
    // A zero would be read as the separator and end the padding early, so it is skipped. Each try
    // uses up a whole block of the stream, since take drops the rest of it.
    if (byte != 0) {
      block.push_back(byte);
    }
  }
  block.push_back(0x00);
  block.insert(block.end(), message.begin(), message.end());
  core::PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::size_t size = k;
  Bytes out(k);
  // OpenSSL's own PKCS #1 padding would draw random bytes and change the output from run to run,
  // so the block is padded by hand and encrypted raw. Raw mode needs exactly k bytes with a value
  // below the modulus, which the leading 00 ensures.
  check(context && EVP_PKEY_encrypt_init(context.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) == 1 &&
            EVP_PKEY_encrypt(context.get(), out.data(), &size, block.data(), block.size()) == 1,
        "rsa encryption");
  return out;
}

// Gives nonce, ciphertext and tag in one piece, in that order. The ciphertext is as long as the
// plaintext, so an empty plaintext leaves just nonce and tag.
Bytes sealGcm(const Bytes& key, const Bytes& nonce, const Bytes& plain) {
  auto sealer = seal::GcmSealer::create(key, nonce);
  check(sealer.has_value(), "aes-gcm");
  Bytes out = nonce;
  // The space has to exist before update, which writes through a raw pointer just behind the
  // nonce. The tag is appended afterwards, when that pointer is no longer in use.
  out.resize(nonce.size() + plain.size());
  check(sealer->update(plain, out.data() + nonce.size()).has_value(), "aes-gcm");
  auto tag = sealer->finish();
  check(tag.has_value(), "aes-gcm");
  out.insert(out.end(), tag->begin(), tag->end());
  return out;
}

Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// An inner archive of stored entries, one per name.
Bytes inner(const std::vector<std::string>& names) {
  std::vector<ZipWriterEntry> entries;
  for (const std::string& name : names) {
    // The content depends on the name, so archives with different entry names also differ in their
    // data.
    entries.push_back({.name = name, .data = bytesOf("content of " + name + "\n")});
  }
  return testsupport::writeZip(entries);
}

std::string sha256Hex(const Bytes& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  std::string out;
  // Two hex digits and the terminating zero that snprintf writes.
  char two[3];
  for (unsigned char byte : digest) {
    std::snprintf(two, sizeof two, "%02x", byte);
    out += two;
  }
  return out;
}

// The contents of the two package entries, kept apart so that a vector can damage one and leave
// the other sound. sealedData has the layout that sealGcm gives.
struct Parts {
  Bytes wrappedKey;
  Bytes sealedData;
};

// One case to be written out. Either output or error is filled in, and main decides between
// success and failure by whether output is set. The name becomes the file name, so it must be
// unique or a later vector overwrites an earlier one.
struct Vector {
  std::string name;
  std::string about;
  Bytes package;
  // Relative to the output folder. Some vectors name a file that is not there on purpose.
  std::string key = "keys/recipient.pem";
  std::vector<std::string> folders{};   // made in the output folder first
  std::optional<std::string> output{};  // success: the file written
  // Goes into the .vector file as a SHA-256, not as bytes.
  Bytes outputBytes{};
  std::string error{};  // failure: the text after "velmora-decrypt: "
};

// Holds the two RSA keys, which are costly to search for and so are made once. seal starts a new
// stream for each call, so a package depends on its seed and not on which vectors were made before
// it.
class Maker {
 public:
  Maker()
      : recipient_(rsaKeyFrom("velmora test vectors: recipient", 2048)),
        other_(rsaKeyFrom("velmora test vectors: someone else", 2048)) {}

  // The pointer is borrowed and stays owned by the Maker.
  EVP_PKEY* recipient() const { return recipient_.get(); }
  EVP_PKEY* other() const { return other_.get(); }

  // `plain` sealed under an AES key of `keySize` bytes, wrapped for `key`;
  // the vector's name seeds everything.
  Parts seal(const std::string& seed, const Bytes& plain, std::size_t keySize = 32,
             EVP_PKEY* key = nullptr) const {
    Stream stream("velmora test vectors: " + seed);
    // Key, nonce, then padding: this order is part of what fixes the bytes. The padding uses a
    // varying number of blocks, because zeros are skipped, so what is drawn before it does not
    // depend on that number.
    const Bytes aesKey = stream.take(keySize);
    const Bytes nonce = stream.take(core::kNonceSize);
    Parts parts;
    // Null stands for the recipient, since a default argument cannot name a member.
    parts.wrappedKey = wrapFor(key != nullptr ? key : recipient_.get(), aesKey, stream);
    // No AES key of another size exists to seal with: any bytes stand in.
    parts.sealedData = keySize == 16 || keySize == 24 || keySize == 32
                           ? sealGcm(aesKey, nonce, plain)
                           : stream.take(core::kNonceSize + plain.size() + core::kTagSize);
    return parts;
  }

 private:
  core::Pkey recipient_;
  core::Pkey other_;
};

// The wrapped key comes first and the sealed data second; callers below rely on that when they use
// index 0 or 1.
std::vector<ZipWriterEntry> entriesOf(const Parts& parts, std::uint16_t method = 0) {
  return {{.name = std::string(core::kWrappedKeyName), .data = parts.wrappedKey, .method = method},
          {.name = std::string(core::kSealedDataName), .data = parts.sealedData, .method = method}};
}

Vector named(const Maker& maker, const std::string& name, const std::string& first,
             const std::string& output) {
  // The second entry lies outside the folder, so a reader that took the name from the last entry
  // would get a different output.
  const Bytes plain = inner({first, "other.txt"});
  return {.name = name,
          .about = "first entry \"" + first + "\" gives " + output,
          .package = testsupport::writeZip(entriesOf(maker.seal(name, plain))),
          .output = output,
          .outputBytes = plain};
}

// The package itself is sound and opens with the recipient's key; just the name of the first inner
// entry, or a missing folder, stands in the way. With output left unset, main writes it as a
// failure.
Vector refusedName(const Maker& maker, const std::string& name, const std::string& first,
                   const std::string& error, std::vector<std::string> folders = {}) {
  return {.name = name,
          .about = "first entry \"" + first + "\": nothing is written",
          .package = testsupport::writeZip(entriesOf(maker.seal(name, inner({first})))),
          .folders = std::move(folders),
          .error = error};
}

Vector failing(std::string name, std::string about, Bytes package, std::string error,
               std::string key = "keys/recipient.pem") {
  return {.name = std::move(name),
          .about = std::move(about),
          .package = std::move(package),
          .key = std::move(key),
          .error = std::move(error)};
}

std::vector<Vector> vectors(const Maker& maker) {
  std::vector<Vector> all;
  // How the output is named, by the first entry of the inner archive.
  all.push_back(named(maker, "name-folder", "Report/summary.txt", "Report.zip"));
  // The expected names follow one rule: take what precedes the last slash, clean it of doubled
  // slashes and dots, drop a leading slash, and add .zip. Here "Report/" leaves "Report".
  all.push_back(named(maker, "name-folder-entry", "Report/", "Report.zip"));
  all.push_back(named(maker, "name-doubled-slash", "Report//summary.txt", "Report.zip"));
  all.push_back(named(maker, "name-dot-element", "Report/./summary.txt", "Report.zip"));
  // Without a slash the folder is ".", and "." plus ".zip" gives "..zip". The empty name below
  // ends the same way.
  all.push_back(named(maker, "name-no-folder", "summary.txt", "..zip"));
  all.push_back(named(maker, "name-empty", "", "..zip"));
  // The folder is "/", which is empty once its leading slash is dropped, so just ".zip" remains.
  all.push_back(named(maker, "name-absolute", "/abs", ".zip"));
  all.push_back(named(maker, "name-absolute-folder", "/etc/passwd", "etc.zip"));
  // The folder ".." plus ".zip" is the plain file name "...zip", which does not leave the output
  // folder, unlike the climbing names further down.
  all.push_back(named(maker, "name-parent", "../x", "...zip"));
  {
    Vector sub = named(maker, "name-sub-folder", "Report/sub/a.txt", "Report/sub.zip");
    // The same entry name without this folder is the failure name-sub-folder-missing.
    sub.folders = {"Report"};
    sub.about += ", inside the folder Report that exists";
    all.push_back(std::move(sub));
  }
  // {out} is written into the .vector file as it stands, as is {vectors} further down.
  all.push_back(refusedName(maker, "name-sub-folder-missing", "Report/sub/a.txt",
                            "failed to write decrypted zip file: open {out}/Report/sub.zip: no "
                            "such file or directory"));
  all.push_back(
      refusedName(maker, "name-climbs", "../../x/y", "failed to detect original folder name"));
  // "a/../../b" cleans to "../b", so the climb shows up only after cleaning.
  all.push_back(refusedName(maker, "name-climbs-inside", "a/../../b/c",
                            "failed to detect original folder name"));

  // Packages that open, in the forms a reader must take.
  const Bytes plain = inner({"Report/summary.txt"});
  // The packages added through this share one inner archive, so they differ just in how the outer
  // package is built.
  const auto opens = [&](std::string name, std::string about, Bytes package) {
    all.push_back({.name = std::move(name),
                   .about = std::move(about),
                   .package = std::move(package),
                   .output = "Report.zip",
                   .outputBytes = plain});
  };
  // The other packages that open use 32-byte keys, the default of seal.
  for (const std::size_t size : {std::size_t{16}, std::size_t{24}}) {
    const std::string name = "aes-" + std::to_string(size * 8);
    opens(name, "an AES-" + std::to_string(size * 8) + " key",
          testsupport::writeZip(entriesOf(maker.seal(name, plain, size))));
  }
  opens("deflated-entries", "both entries deflated",
        testsupport::writeZip(entriesOf(maker.seal("deflated-entries", plain), 8)));
  {
    auto entries = entriesOf(maker.seal("data-first", plain));
    std::swap(entries[0], entries[1]);
    opens("data-first", "encrypted_data.bin before encrypted_key.bin",
          testsupport::writeZip(entries));
  }
  {
    auto entries = entriesOf(maker.seal("other-entries", plain));
    entries.insert(entries.begin(), {.name = "README.txt", .data = bytesOf("not used\n")});
    // Ends in the right name but lies in a folder, so a reader has to compare the whole name.
    entries.push_back({.name = "sub/encrypted_key.bin", .data = bytesOf("not used either\n")});
    opens("other-entries", "other entries are read, listed and not used",
          testsupport::writeZip(entries));
  }
  {
    const Parts real = maker.seal("last-one-counts", plain);
    auto entries = entriesOf(real);
    // Put at the front, so the order is false data, key, real data. A reader that kept the first
    // match would try to open this text.
    entries.insert(entries.begin(), {.name = std::string(core::kSealedDataName),
                                     .data = bytesOf("an earlier copy")});
    opens("last-one-counts", "of two encrypted_data.bin, the later one counts",
          testsupport::writeZip(entries));
  }
  {
    auto entries = entriesOf(maker.seal("zip64-records", plain));
    // Just the sealed data gets the ZIP64 fields; the wrapped key keeps plain 32-bit ones, so one
    // archive holds both forms.
    entries[1].zip64 = true;
    opens("zip64-records", "ZIP64 extra fields and end records",
          testsupport::writeZip(entries, true));
  }
  {
    // The comment's own end record ends the file too, but the directory it
    // names is not where it says: the package's record is the one that reads.
    const Bytes decoy = testsupport::writeZip({{.name = "decoy.txt", .data = bytesOf("decoy\n")}});
    opens("comment-holds-archive",
          "the archive comment is a ZIP archive of its own, its end record last in the file",
          testsupport::writeZip(entriesOf(maker.seal("comment-holds-archive", plain)), false,
                                std::string(decoy.begin(), decoy.end())));
  }

  // The order of checks: each failure, with every earlier check passed.
  all.push_back(failing("check-01-not-zip", "the package is no ZIP archive",
                        bytesOf("this is not a zip archive\n"), "not a valid zip file"));
  {
    auto entries = entriesOf(maker.seal("check-02-unsupported-method", plain));
    // The data is no real bzip2 stream: the method number alone has to bring the refusal.
    entries.push_back({.name = "other.bz2", .data = bytesOf("bzip2 data"), .method = 12});
    all.push_back(failing("check-02-unsupported-method",
                          "an entry that is not used has compression method 12",
                          testsupport::writeZip(entries), "unsupported compression method 12"));
  }
  {
    auto entries = entriesOf(maker.seal("check-03-checksum", plain));
    entries.insert(entries.begin(), {.name = "other.txt", .data = bytesOf("text\n"), .crc = 1});
    all.push_back(failing("check-03-checksum", "an entry that is not used fails its CRC-32",
                          testsupport::writeZip(entries), "zip entry checksum mismatch"));
  }
  {
    // The data matches the directory; the descriptor after it does not.
    auto entries = entriesOf(maker.seal("check-03-descriptor", plain));
    // Flipping one bit makes the descriptor's CRC differ from the right one whatever that is.
    entries.insert(entries.begin(),
                   testsupport::withDescriptor({.name = "other.txt", .data = bytesOf("text\n")},
                                               [](auto& d) { d.crc ^= 1; }));
    all.push_back(failing("check-03-descriptor",
                          "an entry that is not used has a data descriptor whose CRC-32 "
                          "contradicts the directory's",
                          testsupport::writeZip(entries), "zip entry checksum mismatch"));
  }
  {
    const Parts parts = maker.seal("check-04-missing", plain);
    // With the key file absent as well, the error shows which check ran first: a reader that
    // opened the key before looking for the entries would report the key.
    all.push_back(
        failing("check-04-missing-entries",
                "the two entries lie in a folder; the key file is not even looked for",
                testsupport::writeZip({{.name = "x/encrypted_key.bin", .data = parts.wrappedKey},
                                       {.name = "x/encrypted_data.bin", .data = parts.sealedData}}),
                "missing encrypted files", "keys/missing.pem"));
    all.push_back(failing("check-04-missing-data", "no encrypted_data.bin",
                          testsupport::writeZip({entriesOf(parts)[0]}), "missing encrypted files"));
  }
  // One sound package serves the three key failures, so the key file is the sole cause of each
  // error.
  const Bytes sound = testsupport::writeZip(entriesOf(maker.seal("check-05-key", plain)));
  all.push_back(failing("check-05-key-missing", "the key file does not exist", sound,
                        "open {vectors}/keys/missing.pem: no such file or directory",
                        "keys/missing.pem"));
  all.push_back(failing("check-05-key-pkcs1", "the key is PKCS #1, labelled RSA PRIVATE KEY", sound,
                        "invalid private key format", "keys/recipient-pkcs1.pem"));
  all.push_back(failing("check-05-key-not-pkcs8", "a PKCS #1 body under the PRIVATE KEY label",
                        sound, "damaged private key: not a valid pkcs #8 structure",
                        "keys/pkcs1-body-as-pkcs8.pem"));
  {
    // A ciphertext at or above the recipient's modulus would be refused
    // before any padding is looked at; this one lies below it.
    Parts parts;
    const Bytes modulus = modulusOf(maker.recipient());
    for (int attempt = 0;; ++attempt) {
      parts = maker.seal("check-06-wrong-key/" + std::to_string(attempt), plain, 32, maker.other());
      // Both sides are 256 big-endian bytes, so the byte-wise comparison is a numeric one. Both
      // moduli lie between 0.5625 and 1 times 2^2048, so a try succeeds more often than not. The
      // attempt number is part of the seed, so each run stops at the same try.
      if (parts.wrappedKey < modulus) {
        break;
      }
    }
    all.push_back(failing("check-06-wrong-key", "the AES key is wrapped for someone else",
                          testsupport::writeZip(entriesOf(parts)),
                          "rsa decryption failed: the private key does not match this package"));
  }
  // For 20 bytes seal puts stream bytes in place of sealed data, so the key size has to be refused
  // before the data is opened.
  all.push_back(failing("check-07-aes-key-size", "the wrapped key is 20 bytes long",
                        testsupport::writeZip(entriesOf(maker.seal("check-07", plain, 20))),
                        "invalid aes key size 20"));
  {
    Parts parts = maker.seal("check-08", plain);
    parts.sealedData.resize(11);
    all.push_back(failing("check-08-sealed-too-short", "encrypted_data.bin is 11 bytes long",
                          testsupport::writeZip(entriesOf(parts)), "cipher data too short"));
    // The 11-byte package is already built from its own copy, so the same parts can be cut
    // further.
    parts.sealedData.clear();
    all.push_back(failing("check-08-sealed-empty", "encrypted_data.bin is empty",
                          testsupport::writeZip(entriesOf(parts)), "cipher data too short"));
  }
  {
    Parts parts = maker.seal("check-09", plain);
    // sealGcm puts the tag last, so this changes the tag and leaves nonce and ciphertext intact.
    parts.sealedData.back() ^= 1;
    all.push_back(failing("check-09-tag-mismatch", "one bit of the tag is changed",
                          testsupport::writeZip(entriesOf(parts)),
                          "message authentication failed"));
    // The cut also removes the byte changed above, so this failure comes from the length and not
    // from the flipped bit.
    parts.sealedData.resize(27);
    all.push_back(failing("check-09-shorter-than-tag", "encrypted_data.bin is 27 bytes long",
                          testsupport::writeZip(entriesOf(parts)),
                          "message authentication failed"));
  }
  all.push_back(
      failing("check-10-inner-not-zip", "the sealed data opens to text, not a ZIP archive",
              testsupport::writeZip(entriesOf(maker.seal("check-10", bytesOf("plain text\n")))),
              "not a valid zip file"));
  // The sealed data is nonce and tag with nothing between them. It is long enough and
  // authenticates, so the error has to come from the empty inner archive.
  all.push_back(failing("check-10-inner-empty", "the sealed data opens to nothing at all",
                        testsupport::writeZip(entriesOf(maker.seal("check-10-empty", {}))),
                        "not a valid zip file"));
  all.push_back(
      failing("check-11-no-entries", "the inner archive holds no entries",
              testsupport::writeZip(entriesOf(maker.seal("check-11", testsupport::writeZip({})))),
              "failed to detect original folder name"));
  // The twelfth check, a failed write, is name-sub-folder-missing.
  return all;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  testsupport::writeFile(path.string(), Bytes(text.begin(), text.end()));
}

// Replaces each occurrence, which covers both the BEGIN and the END line. The search restarts from
// the front each time, so it ends only if the new text does not contain the old one.
std::string relabelled(std::string pem, const std::string& from, const std::string& to) {
  for (std::size_t at; (at = pem.find(from)) != std::string::npos;) {
    pem.replace(at, from.size(), to);
  }
  return pem;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_vectors OUTDIR\n");
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    // Creates OUTDIR too when needed, and does not mind folders that exist.
    std::filesystem::create_directories(folder / "keys");
    const Maker maker;
    writeText(folder / "keys/recipient.pem", testsupport::pkcs8Pem(maker.recipient()));
    writeText(folder / "keys/recipient-pkcs1.pem", testsupport::pkcs1Pem(maker.recipient()));
    writeText(
        folder / "keys/pkcs1-body-as-pkcs8.pem",
        relabelled(testsupport::pkcs1Pem(maker.recipient()), "RSA PRIVATE KEY", "PRIVATE KEY"));
    // Writes a package and its .vector file for each case, replacing files of the same name.
    // Nothing is deleted, so the files of a renamed or removed vector stay in the folder.
    for (const Vector& vector : vectors(maker)) {
      const std::string package = vector.name + ".zip";
      testsupport::writeFile((folder / package).string(), vector.package);
      std::string header = "# " + vector.about + "\n";
      header += "package: " + package + "\n";
      header += "key: " + vector.key + "\n";
      // The folders are just listed here; whoever runs the vector has to make them.
      for (const std::string& made : vector.folders) {
        header += "folder: " + made + "\n";
      }
      if (vector.output) {
        header += "expect: success\n";
        header += "output: " + *vector.output + "\n";
        header += "sha256: " + sha256Hex(vector.outputBytes) + "\n";
      } else {
        header += "expect: failure\n";
        header += "error: " + vector.error + "\n";
      }
      writeText(folder / (vector.name + ".vector"), header);
    }
  } catch (const std::exception& error) {
    // Files written before the failure stay behind, so the folder may hold part of the set.
    std::fprintf(stderr, "make_vectors: %s\n", error.what());
    return 1;
  }
  return 0;
}
