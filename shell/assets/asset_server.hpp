// Answers the web view's requests for the page origin velmora://app from an
// asset tree. A pure function of the request: no display, no file system.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "shell/assets/asset_tree.hpp"

namespace shell {

inline constexpr std::string_view kScheme = "velmora";
inline constexpr std::string_view kHost = "app";

// A script the shell serves itself, at an absolute path such as
// "/.velmora/runtime.js".
struct ServedScript {
  std::string path;
  std::string content;
};

struct AssetRequest {
  std::string method;  // "GET"
  std::string host;
  std::string path;   // as requested: leading "/", may hold a query or fragment
  std::string range;  // the Range header, or empty
};

struct AssetResponse {
  int status = 200;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  common::ByteView body;
  // The body stays valid while this (or the tree) lives.
  std::shared_ptr<const void> keepAlive;
};

class AssetServer {
 public:
  // The asset root is the directory of the shortest-path "index.html"; fails
  // when the tree holds none. The tree must outlive the server.
  static common::Result<AssetServer> create(const AssetTree& tree,
                                            std::vector<ServedScript> scripts);

  // Thread-safe: called from several threads at once.
  AssetResponse answer(const AssetRequest& request) const;

  // "frontend/dist"; empty when index.html lies at the top of the tree.
  std::string_view root() const;

 private:
  struct State;
  explicit AssetServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace shell
