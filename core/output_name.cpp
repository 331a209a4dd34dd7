#include "core/output_name.hpp"

#include <vector>

namespace core {

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") {
      continue;
    }
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
      // A rooted path has no parent above "/": the element is dropped.
      continue;
    }
    elements.push_back(element);
  }

  std::string cleaned = rooted ? "/" : "";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) {
      cleaned += '/';
    }
    cleaned += elements[i];
  }
  return cleaned.empty() ? "." : cleaned;
}

std::string directoryPart(std::string_view entryName) {
  const std::size_t slash = entryName.rfind('/');
  if (slash == std::string_view::npos) {
    return ".";
  }
  return cleanPath(entryName.substr(0, slash + 1));
}

common::Result<OutputTarget> outputTarget(std::string_view outputFolder,
                                          std::string_view folderName) {
  // A name that leads out of the folder is refused as such first, whatever
  // else is wrong with it.
  const bool climbs = folderName.starts_with("../");
  if (climbs || (outputFolder.empty() && folderName.starts_with("/"))) {
    return common::fail("failed to detect original folder name");
  }
  if (folderName.find('\0') != std::string_view::npos) {
    return common::fail(std::string(kNulInNameText));
  }
  std::string name;
  name.reserve(folderName.size() + 4);
  name.append(folderName).append(".zip");
  OutputTarget target;
  target.folder = cleanPath(outputFolder);
  // The folder name is clean and does not climb, so cleaning it alone gives
  // the same elements as cleaning the whole joined path: no ".." of it can
  // reach back into the output folder's part.
  target.relative = cleanPath(name);
  if (target.relative.starts_with('/')) {
    target.relative.erase(0, 1);
  }
  std::string joined;
  joined.reserve(outputFolder.size() + name.size() + 1);
  if (!outputFolder.empty()) {
    joined.append(outputFolder).append("/");
  }
  joined.append(name);
  target.path = cleanPath(joined);
  return target;
}

}  // namespace core
