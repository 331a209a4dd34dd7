// Makes the inputs of bench/hostile.sh in FOLDER: key.pem, and one package
// per hostile case, each as small as the case allows, plus a large sound
// package of SIZE_MIB written as it is sealed, so that making it takes no
// more memory than the tool itself should.
//
//   velmora_make_hostile FOLDER SIZE_MIB
#include <libdeflate.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/output.hpp"
#include "common/unique_handle.hpp"
#include "core/hybrid_zip_format.hpp"
#include "core/openssl_handles.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

namespace {

using common::Bytes;

constexpr std::size_t kChunk = std::size_t{1} << 20;

// A raw deflate stream of `size` zero bytes, made a MiB at a time, and the
// CRC-32 of what it inflates to.
std::pair<Bytes, std::uint32_t> zeroBomb(std::uint64_t size) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  const Bytes zeros(kChunk, 0);
  Bytes out;
  Bytes piece(kChunk);
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done));
    crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, zeros.data(), now));
    done += now;
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(now);
    const int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = piece.data();
      z.avail_out = static_cast<uInt>(piece.size());
      deflate(&z, flush);
      out.insert(out.end(), piece.data(), piece.data() + (piece.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return {out, crc};
}

// Pseudo-random content, the same for the same offset, fast to make twice.
void fill(Bytes& buffer, std::uint64_t offset) {
  std::uint64_t state = offset * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(buffer.data() + i, &state, 8);
  }
}

class Output {
 public:
  explicit Output(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) {
      throw std::runtime_error("cannot write " + path);
    }
  }
  void write(common::ByteView bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
      throw std::runtime_error("write failed");
    }
    offset_ += bytes.size();
    crc_ = static_cast<std::uint32_t>(libdeflate_crc32(crc_, bytes.data(), bytes.size()));
  }
  std::uint64_t offset() const { return offset_; }
  // The CRC-32 of what was written since the last call.
  std::uint32_t takeCrc() { return std::exchange(crc_, 0); }

 private:
  common::UniqueHandle<std::FILE, std::fclose> file_;
  std::uint64_t offset_ = 0;
  std::uint32_t crc_ = 0;
};

// A sound package around an inner archive of one stored entry of `size`
// bytes, sealed as it is written: nothing of it is held whole.
void writeLargePackage(const std::string& path, EVP_PKEY* rsa, std::uint64_t size) {
  const std::string innerName = "Large/data.bin";
  Bytes buffer(kChunk);
  std::uint32_t dataCrc = 0;
  for (std::uint64_t at = 0; at < size; at += kChunk) {
    fill(buffer, at);
    dataCrc = static_cast<std::uint32_t>(
        libdeflate_crc32(dataCrc, buffer.data(),
                         static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at))));
  }
  const Bytes innerHead = testsupport::zipLocalHeader({innerName, dataCrc, size, 0});
  const std::uint64_t innerDirectory = innerHead.size() + size;
  const Bytes innerRecord = testsupport::zipCentralRecord({innerName, dataCrc, size, 0});
  const Bytes innerTail = [&] {
    Bytes t = innerRecord;
    const Bytes end = testsupport::zipEndRecords(1, innerDirectory, innerRecord.size());
    t.insert(t.end(), end.begin(), end.end());
    return t;
  }();
  const std::uint64_t innerSize = innerDirectory + innerTail.size();

  const Bytes aesKey = testsupport::randomBytes(32);
  const Bytes wrapped = testsupport::rsaEncrypt(rsa, aesKey);
  Output out(path);
  out.write(
      testsupport::zipLocalHeader({std::string(core::kWrappedKeyName), 0, wrapped.size(), 0}));
  out.takeCrc();
  out.write(wrapped);
  const std::uint32_t keyCrc = out.takeCrc();
  // The sealed entry's CRC is known only at its end: its local header says
  // 0 ("not recorded"), its central record the real value.
  const std::uint64_t sealedOffset = out.offset();
  const std::uint64_t sealedSize = core::kNonceSize + innerSize + core::kTagSize;
  out.write(testsupport::zipLocalHeader(
      {std::string(core::kSealedDataName), 0, sealedSize, sealedOffset}));
  out.takeCrc();

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const Bytes nonce = testsupport::randomBytes(core::kNonceSize);
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, aesKey.data(), nonce.data());
  out.write(nonce);
  Bytes sealed(kChunk + 16);
  const auto seal = [&](common::ByteView plain) {
    int length = 0;
    EVP_EncryptUpdate(ctx, sealed.data(), &length, plain.data(), static_cast<int>(plain.size()));
    out.write(common::ByteView(sealed.data(), static_cast<std::size_t>(length)));
  };
  seal(innerHead);
  for (std::uint64_t at = 0; at < size; at += kChunk) {
    fill(buffer, at);
    seal(common::ByteView(buffer.data(),
                          static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at))));
  }
  seal(innerTail);
  int length = 0;
  EVP_EncryptFinal_ex(ctx, sealed.data(), &length);
  Bytes tag(core::kTagSize);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data());
  EVP_CIPHER_CTX_free(ctx);
  out.write(tag);
  const std::uint32_t sealedCrc = out.takeCrc();

  const std::uint64_t directory = out.offset();
  Bytes records = testsupport::zipCentralRecord(
      {std::string(core::kWrappedKeyName), keyCrc, wrapped.size(), 0});
  const Bytes second = testsupport::zipCentralRecord(
      {std::string(core::kSealedDataName), sealedCrc, sealedSize, sealedOffset});
  records.insert(records.end(), second.begin(), second.end());
  out.write(records);
  out.write(testsupport::zipEndRecords(2, directory, records.size()));
}

// A package of central-directory records only, `count` of them, each with
// a name of `nameLength` bytes and no ZIP64 fields, pointing past the end of
// the file: the whole directory is read before any entry is opened.
void writeDirectoryOnly(const std::string& path, std::uint64_t count, std::size_t nameLength) {
  Bytes record(46 + nameLength, 'n');
  const auto put = [&record](std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      record[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  };
  std::fill(record.begin(), record.begin() + 46, 0);
  put(0, 0x02014b50, 4);
  put(4, 20, 2);
  put(6, 20, 2);
  put(28, nameLength, 2);
  put(42, 0xFFFFFFF0u, 4);
  Output out(path);
  for (std::uint64_t i = 0; i < count; ++i) {
    out.write(record);
  }
  out.write(testsupport::zipEndRecords(count, 0, count * record.size()));
}

core::Bignum number() {
  core::Bignum bn(BN_new());
  if (!bn) {
    throw std::runtime_error("BN_new");
  }
  return bn;
}

Bytes magnitude(const core::Bignum& bn) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(bn.get())));
  BN_bn2bin(bn.get(), out.data());
  return out;
}

// An RSA key whose numbers fit together as the loader checks them (n = p*q,
// e*d = 1 modulo p-1 and q-1, q invertible modulo p) but whose p and q of
// `primeBits` are random odd numbers, not primes: making real ones of these
// sizes takes hours. With `consistent` false, d is just random, which the
// checks find only after arithmetic on numbers of n's size.
std::string looseRsaKey(int primeBits, bool consistent) {
  core::BnContext ctx(BN_CTX_new());
  core::Bignum p = number(), q = number(), n = number(), e = number(), d = number(), p1 = number(),
               q1 = number(), lcm = number(), gcd = number(), dmp1 = number(), dmq1 = number(),
               iqmp = number();
  BN_set_word(e.get(), 65537);
  for (;;) {
    BN_rand(p.get(), primeBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
    BN_rand(q.get(), primeBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
    BN_mul(n.get(), p.get(), q.get(), ctx.get());
    if (!consistent) {
      BN_rand(d.get(), BN_num_bits(n.get()) - 1, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
      BN_one(dmp1.get());
      BN_one(dmq1.get());
      BN_one(iqmp.get());
      break;
    }
    BN_sub(p1.get(), p.get(), BN_value_one());
    BN_sub(q1.get(), q.get(), BN_value_one());
    BN_gcd(gcd.get(), p1.get(), q1.get(), ctx.get());
    BN_mul(lcm.get(), p1.get(), q1.get(), ctx.get());
    BN_div(lcm.get(), nullptr, lcm.get(), gcd.get(), ctx.get());
    if (BN_mod_inverse(d.get(), e.get(), lcm.get(), ctx.get()) != nullptr &&
        BN_mod_inverse(iqmp.get(), q.get(), p.get(), ctx.get()) != nullptr) {
      BN_mod(dmp1.get(), d.get(), p1.get(), ctx.get());
      BN_mod(dmq1.get(), d.get(), q1.get(), ctx.get());
      break;
    }
  }
  return testsupport::rawRsaPkcs8Pem({{},
                                      magnitude(n),
                                      magnitude(e),
                                      magnitude(d),
                                      magnitude(p),
                                      magnitude(q),
                                      magnitude(dmp1),
                                      magnitude(dmq1),
                                      magnitude(iqmp)});
}

void save(const std::string& folder, const std::string& name, const Bytes& bytes) {
  testsupport::writeFile(folder + "/" + name, bytes);
  common::writeAll(STDOUT_FILENO, folder + "/" + name + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    common::writeAll(STDERR_FILENO, "usage: velmora_make_hostile FOLDER SIZE_MIB\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::uint64_t mib = std::strtoull(argv[2], nullptr, 10);
  EVP_PKEY* rsa = testsupport::rsaKey(2048);
  testsupport::writeFile(folder + "/key.pem", testsupport::asBytes(testsupport::pkcs8Pem(rsa)));
  using testsupport::hybridZip;
  using testsupport::innerArchive;

  save(folder, "small.zip", hybridZip(rsa, innerArchive({"Small/a.txt"})));
  save(folder, "nul-name.zip", hybridZip(rsa, innerArchive({std::string(".bashrc\0/x", 10)})));
  save(folder, "through-link.zip", hybridZip(rsa, innerArchive({"sub/evil/x"})));
  save(folder, "control-names.zip", hybridZip(rsa, innerArchive({"C\033]0;x\a\033[2J/a"})));
  save(folder, "setuid.zip", hybridZip(rsa, innerArchive({"S/a"})));

  // 3: the wrapped key as 3 GiB of inflated zeros.
  {
    auto [bomb, crc] = zeroBomb(std::uint64_t{3} << 30);
    auto entries = testsupport::packageEntries(testsupport::seal(rsa, innerArchive({"K/a"})));
    entries[0] = {.name = std::string(core::kWrappedKeyName),
                  .method = 8,
                  .crc = crc,
                  .declaredSize = std::uint64_t{3} << 30,
                  .rawCompressed = bomb};
    save(folder, "key-bomb.zip", testsupport::writeZip(entries));
  }
  // 4: 65,000 central records naming one 1 MiB stream that inflates to 1 GiB.
  {
    auto [bomb, crc] = zeroBomb(std::uint64_t{1} << 30);
    const Bytes one = testsupport::writeZip({{.name = "bomb.bin",
                                              .method = 8,
                                              .crc = crc,
                                              .declaredSize = std::uint64_t{1} << 30,
                                              .rawCompressed = bomb}});
    const std::size_t end = one.size() - 22;
    const std::size_t directory = one[end + 16] | (one[end + 17] << 8) | (one[end + 18] << 16) |
                                  (std::size_t{one[end + 19]} << 24);
    const Bytes record(one.begin() + static_cast<std::ptrdiff_t>(directory),
                       one.begin() + static_cast<std::ptrdiff_t>(end));
    Bytes zip(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(directory));
    const std::size_t count = 65000;
    for (std::size_t i = 0; i < count; ++i) {
      zip.insert(zip.end(), record.begin(), record.end());
    }
    Bytes tail(one.begin() + static_cast<std::ptrdiff_t>(end), one.end());
    tail[8] = tail[10] = static_cast<std::uint8_t>(count);
    tail[9] = tail[11] = static_cast<std::uint8_t>(count >> 8);
    const std::size_t size = record.size() * count;
    for (std::size_t i = 0; i < 4; ++i) {
      tail[12 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    zip.insert(zip.end(), tail.begin(), tail.end());
    save(folder, "overlapping.zip", zip);
  }
  // 6: an inner archive whose directory holds a million long names.
  {
    std::vector<testsupport::ZipWriterEntry> entries;
    entries.reserve(1'000'000);
    // Appended rather than "..." + std::string(...): GCC 12 sees a
    // memcpy overlap in the latter that is not there (-Wrestrict).
    std::string stem = "Many/";
    stem.append(100, 'n');
    for (int i = 0; i < 1'000'000; ++i) {
      entries.push_back({.name = stem + std::to_string(i)});
    }
    save(folder, "huge-directory.zip", hybridZip(rsa, testsupport::writeZip(entries)));
  }
  // Key files: begin lines that each open a block running to the end, up
  // to the 16 MiB the loader reads; a 32768-bit modulus; 5.6-Mbit primes.
  {
    const std::string line = "-----BEGIN :-----\n";
    std::string lines;
    while (lines.size() + line.size() <= (std::size_t{16} << 20)) {
      lines += line;
    }
    save(folder, "key-begin-lines.pem", Bytes(lines.begin(), lines.end()));
    const std::string wide = looseRsaKey(16384, true);
    save(folder, "key-32768.pem", Bytes(wide.begin(), wide.end()));
    const std::string huge = looseRsaKey(5'600'000, false);
    save(folder, "key-huge-primes.pem", Bytes(huge.begin(), huge.end()));
  }
  // Second round, 2: directories whose names, or whose records alone, would
  // cost hundreds of MiB if kept.
  writeDirectoryOnly(folder + "/long-names.zip", 4000, 65000);
  common::writeAll(STDOUT_FILENO, folder + "/long-names.zip\n");
  writeDirectoryOnly(folder + "/empty-records.zip", 6'000'000, 0);
  common::writeAll(STDOUT_FILENO, folder + "/empty-records.zip\n");
  // 3: 400,000 empty stored entries, read one after the other.
  {
    std::vector<testsupport::ZipWriterEntry> entries;
    entries.reserve(400'000);
    for (int i = 0; i < 400'000; ++i) {
      entries.push_back({.name = std::string("e").append(std::to_string(i))});
    }
    save(folder, "empty-entries.zip", testsupport::writeZip(entries));
  }
  // 4: sealed data as a deflate stream that declares, and inflates to, 1 GiB.
  {
    auto [bomb, crc] = zeroBomb(std::uint64_t{1} << 30);
    auto entries = testsupport::packageEntries(testsupport::seal(rsa, innerArchive({"B/a"})));
    entries[1] = {.name = std::string(core::kSealedDataName),
                  .method = 8,
                  .crc = crc,
                  .declaredSize = std::uint64_t{1} << 30,
                  .rawCompressed = bomb};
    save(folder, "sealed-bomb.zip", testsupport::writeZip(entries));
  }
  const std::string large = folder + "/large-" + std::to_string(mib) + ".zip";
  writeLargePackage(large, rsa, mib << 20);
  common::writeAll(STDOUT_FILENO, large + "\n");
  return 0;
}
