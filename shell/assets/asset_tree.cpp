/*
 * Indexes in-memory files by exact path; when two entries share a path, emplace keeps the first,
 * so find returns that one.
 */
#include "shell/assets/asset_tree.hpp"

namespace shell {

AssetTree::AssetTree(std::vector<AssetFile> files) : files_(std::move(files)) {
  byPath_.reserve(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    byPath_.emplace(files_[i].path, i);
  }
}

const AssetFile* AssetTree::find(std::string_view path) const {
  auto found = byPath_.find(path);
  return found == byPath_.end() ? nullptr : &files_[found->second];
}

}  // namespace shell
