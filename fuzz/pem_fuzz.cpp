// Arbitrary text through the PEM block finder. Besides "no crash": a block
// it finds has a label that the text really opens and closes with
// "-----BEGIN label-----" and "-----END label-----".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/pem.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto block = core::findFirstPemBlock(text);
  if (!block) {
    return 0;
  }
  const std::size_t begin = text.find("-----BEGIN " + block->label + "-----");
  if (begin == std::string_view::npos ||
      text.find("-----END " + block->label + "-----", begin) == std::string_view::npos) {
    std::fprintf(stderr, "a block labelled \"%s\" that the text does not hold\n",
                 block->label.c_str());
    std::abort();
  }
  return 0;
}
