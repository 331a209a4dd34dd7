// The content type of a served file: by extension where we know it, else by
// the file's first bytes (content_sniffing.hpp).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"

namespace shell {

// Case-insensitive on the extension; null for an extension we do not know.
std::optional<std::string> contentTypeByExtension(std::string_view fileName);

// Extension, then signature, then markup or text; never empty
// ("application/octet-stream" when nothing fits).
std::string detectContentType(std::string_view fileName, common::ByteView data);

// Remembers each file's type for the life of the process. Thread-safe.
class ContentTypeCache {
 public:
  std::string typeOf(std::string_view path, common::ByteView data);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> types_;
};

}  // namespace shell
