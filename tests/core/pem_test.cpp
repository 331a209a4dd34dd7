#include "core/pem.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/byte_text.hpp"

namespace {

using testsupport::asText;

// "hello" and "bye" in base64.
constexpr const char* kHello = "aGVsbG8=";
constexpr const char* kBye = "Ynll";

struct PemCase {
  const char* name;
  std::string text;
  std::optional<std::string> label;  // nothing: no block found
  std::string body;
};

std::string block(const std::string& label, const std::string& inner, const char* eol = "\n") {
  return "-----BEGIN " + label + "-----" + eol + inner + eol + "-----END " + label + "-----" + eol;
}

class PemTest : public testing::TestWithParam<PemCase> {};

TEST_P(PemTest, FindsFirstWellFormedBlock) {
  const PemCase& c = GetParam();
  std::optional<core::PemBlock> found = core::findFirstPemBlock(c.text);
  if (!c.label) {
    EXPECT_FALSE(found.has_value()) << "found label " << found->label;
    return;
  }
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->label, *c.label);
  EXPECT_EQ(asText(found->body), c.body);
}

const std::string kGood = block("GOOD", kBye);

INSTANTIATE_TEST_SUITE_P(
    Cases, PemTest,
    testing::Values(
        PemCase{"Plain", block("PRIVATE KEY", kHello), "PRIVATE KEY", "hello"},
        PemCase{"TextBefore", "a comment\n# another\n\n" + block("X", kHello) + "trailing", "X",
                "hello"},
        PemCase{"Crlf", block("X", "aGVs\r\nbG8=", "\r\n"), "X", "hello"},
        PemCase{"NoFinalLineEnd", "-----BEGIN X-----\naGVsbG8=\n-----END X-----", "X", "hello"},
        PemCase{"BlanksInBody", block("X", " aGV\tsbG8= \n\n"), "X", "hello"},
        PemCase{"EndLineTrailingBlanks", "-----BEGIN X-----\naGVsbG8=\n-----END X----- \t\n", "X",
                "hello"},
        PemCase{"Headers",
                block("X",
                      "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\n" + std::string(kHello)),
                "X", "hello"},
        PemCase{"EmptyBody", "-----BEGIN X-----\n-----END X-----\n", "X", ""},
        PemCase{"FirstBlockWins", block("CERTIFICATE", kHello) + block("PRIVATE KEY", kBye),
                "CERTIFICATE", "hello"},
        PemCase{"LabelKeptAsWritten", block("private key", kHello), "private key", "hello"},
        // Malformed candidates are passed over and the next block is taken.
        PemCase{"MissingEndThenGood", "-----BEGIN X-----\naGVsbG8=\n" + kGood, "GOOD", "bye"},
        PemCase{"LabelMismatchThenGood", "-----BEGIN A-----\naGVsbG8=\n-----END B-----\n" + kGood,
                "GOOD", "bye"},
        PemCase{"BadBase64ThenGood", block("X", "aGVs*bG8=") + kGood, "GOOD", "bye"},
        PemCase{"MissingPaddingThenGood", block("X", "aGVsbG8") + kGood, "GOOD", "bye"},
        PemCase{"PaddingInsideThenGood", block("X", "aGk=aGk=") + kGood, "GOOD", "bye"},
        PemCase{"HeaderAfterBodyThenGood", block("X", "aGVs\nName: value\nbG8=") + kGood, "GOOD",
                "bye"},
        PemCase{"BeginLineTextAfterThenGood",
                "-----BEGIN X----- more\naGVsbG8=\n-----END X-----\n" + kGood, "GOOD", "bye"},
        PemCase{"EndLineTextAfterThenGood",
                "-----BEGIN X-----\naGVsbG8=\n-----END X-----x\n" + kGood, "GOOD", "bye"},
        // A begin line whose label holds a colon reads as a header line of
        // the blocks begun before it; the block begun first still wins.
        PemCase{"EarlierBeginWins",
                "-----BEGIN a:-----\n-----BEGIN b:-----\n-----END b:-----\n-----END a:-----\n",
                "a:", ""},
        PemCase{"LaterBlockWhenTheEarlierFails",
                "-----BEGIN a:-----\n-----BEGIN b:-----\n-----END b:-----\nx\n", "b:", ""},
        PemCase{"SharedBodyEndsTheLaterBlock",
                "-----BEGIN a:-----\n-----BEGIN b:-----\naGVsbG8=\n-----END b:-----\n",
                "b:", "hello"},
        PemCase{"MidLineBeginThenGood", "text " + block("X", kHello) + kGood, "GOOD", "bye"},
        // Nothing usable at all.
        PemCase{"Empty", "", std::nullopt, ""},
        PemCase{"OtherText", "just some text\nwith lines\n", std::nullopt, ""},
        PemCase{"LabelMismatch", "-----BEGIN A-----\naGVsbG8=\n-----END B-----\n", std::nullopt,
                ""},
        PemCase{"TruncatedBlock", "-----BEGIN X-----\naGVsbG8=\n-----END X--", std::nullopt, ""}),
    [](const testing::TestParamInfo<PemCase>& row) { return std::string(row.param.name); });

// Every begin line here opens a candidate that runs to the end of the
// text, its header lines being the begin lines after it; the scan still
// reads the text once, not once per candidate.
TEST(PemScanTest, ManyOpenCandidatesTakeOnePass) {
  const std::string line = "-----BEGIN :-----\n";
  std::string text;
  while (text.size() < (std::size_t{4} << 20)) {
    text += line;
  }
  EXPECT_FALSE(core::findFirstPemBlock(text).has_value());
  std::optional<core::PemBlock> found = core::findFirstPemBlock(text + kGood);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->label, "GOOD");
  EXPECT_EQ(asText(found->body), "bye");
}

}  // namespace
