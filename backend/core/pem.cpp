#include "backend/core/pem.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace backend {
namespace {

constexpr std::string_view kBeginPrefix = "-----BEGIN ";
constexpr std::string_view kEndPrefix = "-----END ";
constexpr std::string_view kDashes = "-----";

// EVP_DecodeUpdate takes an int length; feed long bodies in slices.
constexpr std::size_t kDecodeSlice = std::size_t{1} << 20;

struct EncodeCtxFree {
  void operator()(EVP_ENCODE_CTX* ctx) const { EVP_ENCODE_CTX_free(ctx); }
};
using EncodeCtx = std::unique_ptr<EVP_ENCODE_CTX, EncodeCtxFree>;

struct Line {
  std::string_view text;  // without its LF or CRLF
  std::size_t next;       // offset of the following line
};

Line lineAt(std::string_view text, std::size_t pos) {
  std::size_t end = text.find('\n', pos);
  std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
  std::string_view line = text.substr(pos, std::min(end, text.size()) - pos);
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return {line, next};
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// The label of "-----BEGIN label-----", or nothing when the line ends otherwise.
std::optional<std::string_view> beginLabel(std::string_view line) {
  std::string_view rest = line.substr(kBeginPrefix.size());
  std::size_t dashes = rest.find(kDashes);
  if (dashes == std::string_view::npos || dashes + kDashes.size() != rest.size()) {
    return std::nullopt;
  }
  return rest.substr(0, dashes);
}

bool isEndLine(std::string_view line, std::string_view label) {
  if (!line.starts_with(kEndPrefix)) {
    return false;
  }
  line.remove_prefix(kEndPrefix.size());
  if (!line.starts_with(label)) {
    return false;
  }
  line.remove_prefix(label.size());
  if (!line.starts_with(kDashes)) {
    return false;
  }
  line.remove_prefix(kDashes.size());
  return std::all_of(line.begin(), line.end(), isBlank);
}

// Strict base64: padding only at the very end, no partial quantum. The
// alphabet has been checked by the caller, so '-' (which EVP_DecodeUpdate
// takes for the end of the data) cannot occur.
std::optional<common::Bytes> decodeBase64(std::string_view b64) {
  if (b64.empty()) {
    return common::Bytes{};
  }
  EncodeCtx ctx(EVP_ENCODE_CTX_new());
  if (!ctx) {
    return std::nullopt;
  }
  EVP_DecodeInit(ctx.get());
  common::Bytes out(b64.size() / 4 * 3 + 3);
  std::size_t produced = 0;
  for (std::size_t pos = 0; pos < b64.size();) {
    std::size_t slice = std::min(kDecodeSlice, b64.size() - pos);
    int written = 0;
    int rv = EVP_DecodeUpdate(ctx.get(), out.data() + produced, &written,
                              reinterpret_cast<const unsigned char*>(b64.data() + pos),
                              static_cast<int>(slice));
    pos += slice;
    if (rv < 0) {
      return std::nullopt;
    }
    produced += static_cast<std::size_t>(written);
    // The decoder forgets that it saw padding once a slice ends on a whole
    // quantum, so more data in a later slice must be refused here.
    if (rv == 0 && pos < b64.size()) {
      return std::nullopt;
    }
  }
  int written = 0;
  if (EVP_DecodeFinal(ctx.get(), out.data() + produced, &written) < 0) {
    return std::nullopt;
  }
  out.resize(produced + static_cast<std::size_t>(written));
  return out;
}

// Reads the block whose begin line (already matched, giving label) ends at
// bodyStart. Nothing when the candidate is malformed.
std::optional<PemBlock> readBlock(std::string_view text, std::size_t bodyStart,
                                  std::string_view label) {
  std::string b64;
  bool inHeaders = true;
  for (std::size_t pos = bodyStart; pos < text.size();) {
    Line line = lineAt(text, pos);
    pos = line.next;
    if (isEndLine(line.text, label)) {
      std::optional<common::Bytes> body = decodeBase64(b64);
      if (!body) {
        return std::nullopt;
      }
      return PemBlock{std::string(label), std::move(*body)};
    }
    // RFC 1421 style "Name: value" lines may only come before the body.
    if (inHeaders && line.text.find(':') != std::string_view::npos) {
      continue;
    }
    inHeaders = false;
    for (char c : line.text) {
      if (isBlank(c)) {
        continue;
      }
      if (!isBase64Char(c)) {
        return std::nullopt;
      }
      b64.push_back(c);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<PemBlock> findFirstPemBlock(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t found = text.find(kBeginPrefix, pos);
    if (found == std::string_view::npos) {
      return std::nullopt;
    }
    Line line = lineAt(text, found);
    pos = line.next;
    if (found != 0 && text[found - 1] != '\n') {
      // Mid-line text is no begin line; the next one may start on this line's successor.
      pos = found + 1;
      continue;
    }
    std::optional<std::string_view> label = beginLabel(line.text);
    if (!label) {
      continue;
    }
    if (std::optional<PemBlock> block = readBlock(text, line.next, *label)) {
      return block;
    }
  }
  return std::nullopt;
}

}  // namespace backend
