// Keys in the forms ssh-keygen writes them: public keys as id_rsa.pub and
// authorized_keys lines or RFC 4716 blocks, and the part of its own private
// key format that is in the clear. Read far enough to name a key, and for
// the sender's side to take an RSA key from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"

namespace core {

// SSH's wire form (RFC 4251, 5): strings and mpints, each after its 32-bit
// big-endian length, and 32-bit numbers.
class SshWireReader {
 public:
  explicit SshWireReader(common::ByteView bytes) : rest_(bytes) {}
  // A string, or an mpint's two's-complement bytes; nothing when the bytes
  // end before it.
  std::optional<common::ByteView> string();
  std::optional<std::uint32_t> number();
  bool atEnd() const { return rest_.empty(); }

 private:
  common::ByteView rest_;
};

// A public key in SSH's wire form: its type ("ssh-rsa", "ssh-ed25519", ...),
// which the blob begins with, and the whole blob.
struct SshPublicKey {
  std::string type;
  common::Bytes blob;
};

// The public keys of a text that holds nothing but keys in the forms
// ssh-keygen writes: lines such as "ssh-rsa AAAA... user@host" (in
// authorized_keys, with options before the type), with blank and '#' lines
// between them, or RFC 4716 blocks ("---- BEGIN SSH2 PUBLIC KEY ----").
// A line's type must be its blob's. None when the text holds anything else.
std::vector<SshPublicKey> findSshPublicKeys(std::string_view text);

// The clear header of an "OPENSSH PRIVATE KEY" body (openssh-key-v1): the
// type of the key's public half, and whether the private half is
// encrypted. Nothing when the body is no such key.
struct OpenSshKeyHeader {
  std::string type;
  bool encrypted = false;
};
std::optional<OpenSshKeyHeader> readOpenSshKeyHeader(common::ByteView body);

// The algorithm of an SSH key type, named as KeyFileKind names algorithms
// ("RSA", "Ed25519", "EC", "DSA"); "" for a type not known here.
std::string_view sshKeyAlgorithm(std::string_view type);

}  // namespace core
