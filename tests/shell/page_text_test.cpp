// Paths on their way to the page and back: UTF-8 as it is, any other bytes
// in their escaped form marked by a NUL, and every byte string back whole.
#include "shell/core/page_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(PageTextTest, UnlessAPathIsUtf8ItGoesEscapedWithAMarkAndComesBackWhole) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"/home/u/Prüfung/key.pem", "/home/u/Prüfung/key.pem"},
      {R"(/a\xe4\b)", R"(/a\xe4\b)"},
      {"/largest \x7f\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf",
       "/largest \x7f\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf"},
      {"", ""},
      {"/out\xe4", "/out\\xe4\0"s},
      {"\x81\xff\xfe", "\\x81\\xff\\xfe\0"s},
      {"/overlong \xc0\xaf\xe0\x80\xaf", "/overlong \\xc0\\xaf\\xe0\\x80\\xaf\0"s},
      {"/surrogate \xed\xa0\x80", "/surrogate \\xed\\xa0\\x80\0"s},
      {"/cut \xe2\x82/\xf0\x9f\x98", "/cut \\xe2\\x82/\\xf0\\x9f\\x98\0"s},
      {"/past \xf4\x90\x80\x80", "/past \\xf4\\x90\\x80\\x80\0"s},
      {R"(/a\b )"
       "\xe4",
       "/a\\\\b \\xe4\0"s},
      {R"(/a\xe4 )"
       "\xe4",
       "/a\\\\xe4 \\xe4\0"s},
      {"a\0b"s, "a\\x00b\0"s},
      {"\0"s, "\\x00\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shell::toPageText(c.bytes), c.text);
    EXPECT_EQ(shell::fromPageText(c.text), c.bytes);
  }
}

// What page script makes up is no escaped form, and goes on as it is.
TEST(PageTextTest, ATextNoEscapedFormStandsForItself) {
  for (const std::string& text : {"plain\0"s, "bad \\q\0"s, "cut \\x4\0"s, "upper \\xE4\0"s,
                                  "two\0marks\0"s, "\\\\\0"s, "a\0b"s}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(shell::fromPageText(text), text);
  }
}

TEST(PageTextTest, JsonForThePageCarriesEachStringAsThePageGetsIt) {
  const nlohmann::json value = {{"path", "/out\xe4"}, {"more", {"/ok", nullptr, 3}}};
  EXPECT_EQ(shell::toPageJson(value), R"({"more":["/ok",null,3],"path":"/out\\xe4\u0000"})");
  EXPECT_EQ(shell::toPageJson(nullptr), "null");
}

}  // namespace
