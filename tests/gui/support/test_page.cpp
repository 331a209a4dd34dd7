/*
 * Provides a fixed tree of two documents, built on the first call and shared by later callers.
 */
#include "tests/gui/support/test_page.hpp"

namespace guitest {
namespace {

// Only a view: the text must outlive it, as the string literals used here do.
common::ByteView bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

constexpr std::string_view kIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>test page</title></head>"
    "<body><p id=\"text\">some text to select</p><button id=\"button\">button</button>"
    "</body></html>";

}  // namespace

const shell::AssetTree& testPage() {
  static const shell::AssetTree tree({
      {"site/index.html", bytes(kIndex)},
      {"site/data/text.txt", bytes(kTestText)},
  });
  return tree;
}

}  // namespace guitest
