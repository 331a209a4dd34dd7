#include "core/pem.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "common/unique_handle.hpp"

namespace core {
namespace {

constexpr std::string_view kBeginPrefix = "-----BEGIN ";
constexpr std::string_view kEndPrefix = "-----END ";
constexpr std::string_view kDashes = "-----";

// EVP_DecodeUpdate takes an int length; feed long bodies in slices.
constexpr std::size_t kDecodeSlice = std::size_t{1} << 20;

using EncodeCtx = common::UniqueHandle<EVP_ENCODE_CTX, EVP_ENCODE_CTX_free>;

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

bool isBodyLine(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return isBlank(c) || isBase64Char(c); });
}

// RFC 1421 style "Name: value" lines may only come before the body.
bool isHeaderLine(std::string_view line) {
  return line.find(':') != std::string_view::npos;
}

// The label of "-----BEGIN label-----", or nothing when the line is no
// begin line.
std::optional<std::string_view> beginLabel(std::string_view line) {
  if (!line.starts_with(kBeginPrefix)) {
    return std::nullopt;
  }
  std::string_view rest = line.substr(kBeginPrefix.size());
  std::size_t dashes = rest.find(kDashes);
  if (dashes == std::string_view::npos || dashes + kDashes.size() != rest.size()) {
    return std::nullopt;
  }
  return rest.substr(0, dashes);
}

// The label of "-----END label-----" followed by blanks: a line ends the
// blocks of that label and of no other.
std::optional<std::string_view> endLabel(std::string_view line) {
  if (!line.starts_with(kEndPrefix)) {
    return std::nullopt;
  }
  line.remove_prefix(kEndPrefix.size());
  while (!line.empty() && isBlank(line.back())) {
    line.remove_suffix(1);
  }
  if (!line.ends_with(kDashes)) {
    return std::nullopt;
  }
  line.remove_suffix(kDashes.size());
  return line;
}

// Strict base64: padding only at the very end, no partial quantum. The
// alphabet has been checked by the caller, so '-' (which EVP_DecodeUpdate
// takes for the end of the data) cannot occur.
std::optional<WipedBytes> decodeBase64(common::ByteView b64) {
  if (b64.empty()) {
    return WipedBytes{};
  }
  EncodeCtx ctx(EVP_ENCODE_CTX_new());
  if (!ctx) {
    return std::nullopt;
  }
  EVP_DecodeInit(ctx.get());
  WipedBytes out(b64.size() / 4 * 3 + 3);
  std::size_t produced = 0;
  for (std::size_t pos = 0; pos < b64.size();) {
    std::size_t slice = std::min(kDecodeSlice, b64.size() - pos);
    int written = 0;
    int rv = EVP_DecodeUpdate(ctx.get(), out.data() + produced, &written, b64.data() + pos,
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

// The candidates still open, all at the same stage. A candidate in its
// header lines stays there on a header line; any other line starts the
// body of every one of them at once, so they go on sharing one body, and
// the first line that is no body line ends them all: only an end line of
// one of their labels ends one well. A begin line (never a body line)
// therefore ends every candidate in its body, and one in its headers only
// when it is no header line itself. So the open candidates never differ
// but for their labels, and each line is looked at once, however many
// there are. Of candidates with one label, only the first can matter.
class OpenCandidates {
 public:
  bool empty() const { return first_.empty(); }

  void add(std::string_view label) { first_.try_emplace(label, first_.size()); }

  // What the line does to them: nothing when none ends well here; else
  // the block that does, and the candidates begun before it go on (their
  // begin line comes first, so they win if they end well too).
  std::optional<PemBlock> take(std::string_view line) {
    if (std::optional<std::string_view> label = endLabel(line)) {
      auto found = first_.find(*label);
      if (found != first_.end() && found->second < live_) {
        return end(found->first, found->second, line);
      }
    }
    if (inHeaders_ && isHeaderLine(line)) {
      return std::nullopt;
    }
    inHeaders_ = false;
    if (!isBodyLine(line)) {
      clear();
      return std::nullopt;
    }
    for (char c : line) {
      if (!isBlank(c)) {
        const auto byte = static_cast<std::uint8_t>(c);
        body_.append(&byte, 1);
      }
    }
    return std::nullopt;
  }

  // How many of them may still win: those begun before a block that has
  // ended well.
  std::size_t live() const { return std::min(live_, first_.size()); }

  void clear() {
    first_.clear();
    body_.clear();
    inHeaders_ = true;
    live_ = SIZE_MAX;
  }

 private:
  std::optional<PemBlock> end(std::string_view label, std::size_t order, std::string_view line) {
    std::optional<WipedBytes> body = decodeBase64(body_);
    std::optional<PemBlock> block;
    if (body) {
      block = PemBlock{std::string(label), std::move(*body)};
    }
    // The end line is a header line only when the label holds a colon:
    // then the candidates in their headers go on past it.
    if (block && inHeaders_ && isHeaderLine(line)) {
      live_ = order;
    } else {
      clear();
    }
    return block;
  }

  // Each label's first candidate, by how many labels were open before it.
  std::unordered_map<std::string_view, std::size_t> first_;
  WipedBytes body_;  // the base64 of the shared body
  bool inHeaders_ = true;
  std::size_t live_ = SIZE_MAX;
};

}  // namespace

std::optional<WipedBytes> decodeBase64Text(std::string_view text) {
  if (!std::all_of(text.begin(), text.end(), isBase64Char)) {
    return std::nullopt;
  }
  return decodeBase64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::optional<PemBlock> findFirstPemBlock(std::string_view text) {
  OpenCandidates open;
  std::optional<PemBlock> found;
  for (std::size_t pos = 0; pos < text.size();) {
    const Line line = lineAt(text, pos);
    if (!open.empty()) {
      if (std::optional<PemBlock> ended = open.take(line.text)) {
        found = std::move(ended);
      }
      if (found && open.live() == 0) {
        return found;
      }
    }
    // A block begun after one that has ended well cannot come first.
    if (!found) {
      if (std::optional<std::string_view> label = beginLabel(line.text)) {
        open.add(*label);
      }
    }
    pos = line.next;
  }
  return found;
}

}  // namespace core
