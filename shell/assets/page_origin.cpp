/*
 * Builds the page origin, tests URIs against it, and splits a request URI into host and path.
 */
#include "shell/assets/page_origin.hpp"

#include <string>

namespace shell {

const char* pageOrigin() {
  // Static, so the returned pointer stays valid until the program exits.
  static const std::string origin = std::string(kScheme) + "://" + std::string(kHost) + "/";
  return origin.c_str();
}

bool isPageUri(const char* uri) {
  if (uri == nullptr)
    return false;
  const std::string_view text(uri);
  const std::string_view origin(pageOrigin());
  // "velmora://app" itself, or the origin followed by a path.
  return text == origin.substr(0, origin.size() - 1) || text.starts_with(origin);
}

AssetRequest describeRequest(std::string_view method, std::string_view uri,
                             std::string_view range) {
  AssetRequest request{std::string(method), {}, "/", std::string(range)};
  if (const auto start = uri.find("://"); start != std::string_view::npos) {
    uri.remove_prefix(start + 3);
  }
  const auto slash = uri.find_first_of("/?#");
  request.host = std::string(uri.substr(0, slash));
  if (slash != std::string_view::npos) {
    const auto rest = uri.substr(slash);
    request.path = rest.front() == '/' ? std::string(rest) : std::string("/").append(rest);
  }
  return request;
}

}  // namespace shell
