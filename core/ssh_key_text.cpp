/*
 * Turns SSH key text and bytes into key types and blobs. Public key text is cut into lines; each
 * key line or block is reduced to its base64, decoded, and named by the first wire string of the
 * blob. The private key reader walks its body with the same wire reader, whose position moves on
 * with each successful read, so fields must be read in their stored order. Malformed input comes
 * back as an empty result, not as an exception of its own.
 */
#include "core/ssh_key_text.hpp"

#include <array>
#include <utility>

#include "core/pem.hpp"

namespace core {
namespace {

constexpr std::string_view kRfc4716Begin = "---- BEGIN SSH2 PUBLIC KEY ----";
constexpr std::string_view kRfc4716End = "---- END SSH2 PUBLIC KEY ----";
// The explicit length keeps the closing NUL as part of the magic: 14 visible characters and the
// NUL make 15. Built from the bare literal, the view would stop before it.
constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};

// A view, not a copy: it holds only as long as the bytes under it.
std::string_view asText(common::ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The lines of a text, without their LF or CRLF.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final LF adds no empty line, while empty lines in between are kept: "a\r\n\nb\n" gives "a",
  // "" and "b".
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The words of a line, split at blanks outside double quotes: an
// authorized_keys line's options may hold quoted blanks.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  bool quoted = false;
  // Runs one step past the end, where a made-up blank closes the last word. A word whose quote is
  // still open there is not returned.
  for (std::size_t i = 0; i <= line.size(); ++i) {
    const bool end = i == line.size();
    const char c = end ? ' ' : line[i];
    // A quote after a backslash is part of the quoted text and does not end it.
    if (!end && c == '"' && (i == 0 || line[i - 1] != '\\')) {
      quoted = !quoted;
    }
    const bool blank = !quoted && (c == ' ' || c == '\t');
    if (!blank && start == std::string_view::npos) {
      start = i;
    } else if (blank && start != std::string_view::npos) {
      words.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    }
  }
  return words;
}

// The key whose blob is this base64, when the blob begins with a type.
std::optional<SshPublicKey> keyOfBase64(std::string_view base64) {
  std::optional<WipedBytes> blob = decodeBase64Text(base64);
  if (!blob) {
    return std::nullopt;
  }
  const common::ByteView bytes(blob->data(), blob->size());
  std::optional<common::ByteView> type = SshWireReader(bytes).string();
  if (!type || type->empty()) {
    return std::nullopt;
  }
  // Both fields are copied, since the decoded buffer ends with this call.
  return SshPublicKey{std::string(asText(*type)), common::Bytes(bytes.begin(), bytes.end())};
}

bool looksLikeKeyType(std::string_view word) {
  return word.starts_with("ssh-") || word.starts_with("ecdsa-sha2-") || word.starts_with("sk-");
}

// "[options] type base64 [comment]"
std::optional<SshPublicKey> keyOfLine(std::string_view line) {
  const std::vector<std::string_view> words = wordsOf(line);
  // The type is word 0, or word 1 after options: in `command="a b" ssh-rsa AAAA` it is found at 1,
  // with the base64 at 2.
  for (std::size_t at = 0; at < 2 && at + 1 < words.size(); ++at) {
    if (looksLikeKeyType(words[at])) {
      std::optional<SshPublicKey> key = keyOfBase64(words[at + 1]);
      if (key && key->type == words[at]) {
        return key;
      }
    }
  }
  return std::nullopt;
}

// The block whose begin line is lines[at], and the line after its end.
std::optional<std::pair<SshPublicKey, std::size_t>> keyOfBlock(
    const std::vector<std::string_view>& lines, std::size_t at) {
  std::size_t i = at + 1;
  // Header lines, "Tag: value", each continued on the next line while it
  // ends in a backslash.
  while (i < lines.size() && lines[i].find(':') != std::string_view::npos) {
    while (i < lines.size() && lines[i].ends_with('\\')) {
      ++i;
    }
    ++i;
  }
  std::string base64;
  // The body's lines are joined first, as a base64 group may run across a line break.
  for (; i < lines.size() && lines[i] != kRfc4716End; ++i) {
    base64 += lines[i];
  }
  if (i == lines.size()) {
    return std::nullopt;
  }
  std::optional<SshPublicKey> key = keyOfBase64(base64);
  if (!key) {
    return std::nullopt;
  }
  return std::pair{std::move(*key), i + 1};
}

}  // namespace

// The length is checked before the view is cut. On a length that is too large, its own four bytes
// stay consumed, so a failed reader is not back where it began.
std::optional<common::ByteView> SshWireReader::string() {
  const std::optional<std::uint32_t> length = number();
  if (!length || *length > rest_.size()) {
    return std::nullopt;
  }
  const common::ByteView taken = rest_.first(*length);
  rest_ = rest_.subspan(*length);
  return taken;
}

std::optional<std::uint32_t> SshWireReader::number() {
  if (rest_.size() < 4) {
    return std::nullopt;
  }
  // Widened before shifting, as a byte would promote to a signed int. The bytes 00 00 01 02 give
  // 258.
  const std::uint32_t value = std::uint32_t{rest_[0]} << 24 | std::uint32_t{rest_[1]} << 16 |
                              std::uint32_t{rest_[2]} << 8 | rest_[3];
  rest_ = rest_.subspan(4);
  return value;
}

// All or nothing: one unreadable line drops the keys already found, so an empty result also stands
// for refused text.
std::vector<SshPublicKey> findSshPublicKeys(std::string_view text) {
  const std::vector<std::string_view> lines = linesOf(text);
  std::vector<SshPublicKey> keys;
  for (std::size_t i = 0; i < lines.size();) {
    if (isBlank(lines[i]) || lines[i].starts_with('#')) {
      ++i;
    } else if (lines[i] == kRfc4716Begin) {
      auto block = keyOfBlock(lines, i);
      if (!block) {
        return {};
      }
      keys.push_back(std::move(block->first));
      i = block->second;
    } else if (std::optional<SshPublicKey> key = keyOfLine(lines[i])) {
      keys.push_back(std::move(*key));
      ++i;
    } else {
      return {};
    }
  }
  return keys;
}

std::optional<OpenSshKeyHeader> readOpenSshKeyHeader(common::ByteView body) {
  if (!asText(body).starts_with(kOpenSshMagic)) {
    return std::nullopt;
  }
  SshWireReader reader(body.subspan(kOpenSshMagic.size()));
  const std::optional<common::ByteView> cipher = reader.string();
  const std::optional<common::ByteView> kdf = reader.string();
  const std::optional<common::ByteView> kdfOptions = reader.string();
  const std::optional<std::uint32_t> keys = reader.number();
  const std::optional<common::ByteView> publicKey = reader.string();
  // Checked once for all reads: a failed one leaves later values meaningless, but any missing
  // field refuses the body.
  if (!cipher || !kdf || !kdfOptions || !keys || *keys == 0 || !publicKey) {
    return std::nullopt;
  }
  // Only the first public key is looked at, whatever the count says.
  const std::optional<common::ByteView> type = SshWireReader(*publicKey).string();
  if (!type) {
    return std::nullopt;
  }
  return OpenSshKeyHeader{std::string(asText(*type)), asText(*cipher) != "none"};
}

std::string_view sshKeyAlgorithm(std::string_view type) {
  struct Known {
    std::string_view type;
    bool prefix;  // the curve, or "@openssh.com", follows
    std::string_view algorithm;
  };
  static constexpr std::array<Known, 7> kKnown = {{
      {"ssh-rsa", false, "RSA"},
      {"ssh-dss", false, "DSA"},
      {"ssh-ed25519", false, "Ed25519"},
      {"sk-ssh-ed25519@openssh.com", false, "Ed25519"},
      {"ssh-ed448", false, "Ed448"},
      {"ecdsa-sha2-", true, "EC"},
      {"sk-ecdsa-sha2-", true, "EC"},
  }};
  for (const Known& known : kKnown) {
    // Whole names must match exactly, so "ssh-rsa" with a suffix is unknown, while
    // "ecdsa-sha2-nistp256" matches its prefix and gives "EC".
    if (known.prefix ? type.starts_with(known.type) : type == known.type) {
      return known.algorithm;
    }
  }
  return "";
}

}  // namespace core
