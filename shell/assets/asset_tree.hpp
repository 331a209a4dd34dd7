// A read-only tree of files held in memory: the page as embedded at build
// time, or a tree a test builds.
#pragma once

#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/bytes.hpp"

namespace shell {

struct AssetFile {
  std::string_view path;  // "frontend/dist/assets/x.js": no leading "/", "/" between parts
  common::ByteView data;
};

class AssetTree {
 public:
  explicit AssetTree(std::vector<AssetFile> files);

  const std::vector<AssetFile>& files() const { return files_; }
  // Null when no file has exactly this path.
  const AssetFile* find(std::string_view path) const;

 private:
  std::vector<AssetFile> files_;
  std::unordered_map<std::string_view, std::size_t> byPath_;
};

// The page, generated at build time from frontend/dist (library
// velmora_page_assets); paths start with "frontend/dist/".
const AssetTree& embeddedAssets();

}  // namespace shell
