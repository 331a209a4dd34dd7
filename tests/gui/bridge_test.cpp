// The bridge contract as the page sees it, through the real web view, with
// the real Decryptor and a scripted dialog facility.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/gui/support/decryptor_settings.hpp"
#include "tests/gui/support/scripted_dialogs.hpp"
#include "tests/gui/support/shell_driver.hpp"
#include "tests/support/captured_fd.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

namespace {

using nlohmann::json;

// Every outcome as data: {resolved: v} or {rejected: e, type: typeof e}.
constexpr std::string_view kSettle =
    "const D = window.native.backend.Decryptor;"
    "const settle = (p) => p.then((v) => ({resolved: v}), (e) => ({rejected: e, type: typeof e}));";

// Raw messages to the page's handler, past the bindings: `post(text)`
// settles as {resolved: v} or {rejected: text}, and `secret` is the launch
// secret as the bindings script holds it.
constexpr std::string_view kRawPosts = R"(
    const post = (text) => window.webkit.messageHandlers.velmora.postMessage(text).then(
        (v) => ({resolved: v}), (e) => ({rejected: String(e && e.message || e)}));
    const bindings = await (await fetch('/.velmora/bindings.js')).text();
    const secret = bindings.match(/[0-9a-f]{64}/)[0];)";

// Google Test builds a new fixture for each test, so no test sees another's queued answers or
// recorded dialog calls. The members are declared in the order they depend on each other: the
// driver is built from the Decryptor and the dialogs, so it has to come last, which also makes it
// the first to be destroyed.
class BridgeTest : public ::testing::Test {
 protected:
  // Puts the settle prelude in front of the body, so a test can use `D` and `settle` without
  // declaring them, and hands back whatever the body returns as JSON. A script that fails to
  // evaluate is recorded as a test failure and yields null.
  json run(std::string_view body) {
    auto result = driver.evaluate(std::string(kSettle) + std::string(body));
    if (!result)
      ADD_FAILURE() << result.error().message();
    return result.value_or(json());
  }

  std::unique_ptr<core::Decryptor> decryptor = core::NewDecryptor();
  // Shared rather than owned by the settings, because the test goes on queueing answers and
  // reading the recorded calls after the driver has been built.
  std::shared_ptr<guitest::ScriptedDialogs> dialogs = std::make_shared<guitest::ScriptedDialogs>();
  guitest::ShellDriver driver{guitest::decryptorSettings(*decryptor, dialogs)};
};

// The shape `settle` gives a rejected promise. The type is part of the comparison, so a page that
// received an Error object instead of a plain string would fail even if the text were the same.
json rejected(std::string_view text) {
  return {{"rejected", text}, {"type", "string"}};
}

// `Object.keys` lists own enumerable properties, so a hidden or inherited `OnStartup` would not
// appear in the names; the `in` test covers that case. The names are sorted because the order in
// which the operations are published is not part of the contract.
TEST_F(BridgeTest, PublishesExactlyTheFourOperations) {
  const json found = run(R"(
    return {
      roots: Object.keys(window.native),
      services: Object.keys(window.native.backend),
      names: Object.keys(D).sort(),
      types: Object.values(D).map((f) => typeof f),
      onStartup: 'OnStartup' in D,
    };)");
  EXPECT_EQ(found["roots"], json({"backend"}));
  EXPECT_EQ(found["services"], json({"Decryptor"}));
  EXPECT_EQ(found["names"], json({"DecryptHybridZip", "SelectEncryptedFile",
                                  "SelectOutputDirectory", "SelectPrivateKeyFile"}));
  EXPECT_EQ(found["types"], json({"function", "function", "function", "function"}));
  EXPECT_EQ(found["onStartup"], false);
}

// One call has too few arguments and two have too many, so both directions are covered, for
// operations that take arguments and ones that take none. No answer is queued, since no picker
// should get as far as asking for one.
TEST_F(BridgeTest, WrongArgumentCountsAreRefusedBeforeTheOperationRuns) {
  const json found = run(R"(
    return [
      await settle(D.DecryptHybridZip('a', 'b')),
      await settle(D.SelectPrivateKeyFile('x')),
      await settle(D.SelectOutputDirectory(1, 2)),
    ];)");
  EXPECT_EQ(found, json::array({
                       rejected("error parsing arguments: received 2 arguments to method "
                                "'backend.Decryptor.DecryptHybridZip', expected 3"),
                       rejected("error parsing arguments: received 1 arguments to method "
                                "'backend.Decryptor.SelectPrivateKeyFile', expected 0"),
                       rejected("error parsing arguments: received 2 arguments to method "
                                "'backend.Decryptor.SelectOutputDirectory', expected 0"),
                   }));
  EXPECT_TRUE(dialogs->calls().empty()) << "a refused picker call opened a dialog";
}

// The page awaits each picker before calling the next, so the queued answers pair with the calls
// in order: a path, an empty text, an error. The empty text has to resolve, not reject, and this
// is how the page tells a dismissed dialog from a broken one.
TEST_F(BridgeTest, PickersResolveWithThePathOrEmptyTextAndRejectWithTheFacilityError) {
  dialogs->answer(std::string("/keys/my key.pem"));
  dialogs->answer(std::string());
  dialogs->answer(common::fail("the dialog broke"));
  const json found = run(R"(
    return [
      await settle(D.SelectPrivateKeyFile()),
      await settle(D.SelectEncryptedFile()),
      await settle(D.SelectOutputDirectory()),
    ];)");
  EXPECT_EQ(found, json::array({{{"resolved", "/keys/my key.pem"}},
                                {{"resolved", ""}},
                                rejected("the dialog broke")}));

  using Kind = guitest::DialogCall::Kind;
  const auto calls = dialogs->calls();
  // Fatal, because the lines below index three calls; the filter count further down is fatal for
  // the same reason.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, Kind::File);
  EXPECT_EQ(calls[0].options.title, "Select Private Key File");
  ASSERT_EQ(calls[0].options.filters.size(), 1u);
  EXPECT_EQ(calls[0].options.filters[0].pattern, "*.pem");
  EXPECT_EQ(calls[1].kind, Kind::File);
  EXPECT_EQ(calls[1].options.title, "Select Encrypted Zip File");
  EXPECT_EQ(calls[2].kind, Kind::Directory);
  EXPECT_EQ(calls[2].options.title, "Select Output Directory");
}

TEST_F(BridgeTest, AnErrorTextReachesThePageWholeWhateverItHolds) {
  using namespace std::string_literals;
  // The `s` suffix keeps the length of the literal. Without it the first text would end at its
  // NUL, as "cannot open 'a", and the last would lose its final byte, so the test would no longer
  // hold what it is about. The middle text begins with a quote, as a JSON string does, and still
  // has to arrive as plain text.
  const std::string texts[] = {"cannot open 'a\0b/key.pem'"s, R"("quoted" from the start)",
                               "ends in a NUL\0"s};
  for (const auto& text : texts)
    dialogs->answer(common::fail(text));
  const json found = run(R"(
    return [
      await settle(D.SelectPrivateKeyFile()),
      await settle(D.SelectEncryptedFile()),
      await settle(D.SelectOutputDirectory()),
    ];)");
  EXPECT_EQ(found,
            json::array({rejected("cannot open 'a\0b/key.pem'"s),
                         rejected(R"("quoted" from the start)"), rejected("ends in a NUL\0"s)}));
}

// An error text is bytes: a name from a package, a path as the file system
// holds it. Whatever they are, the call is rejected, and the page gets valid
// UTF-8 with each byte of no character shown as \xNN.
TEST_F(BridgeTest, AnErrorTextOfAnyBytesRejectsWithValidUtf8) {
  using namespace std::string_literals;
  // `error` is the raw text the dialog fails with, `shown` what the page must receive. A byte that
  // belongs to no character becomes four ASCII characters, a backslash, an x and two hex digits,
  // while valid sequences pass unchanged.
  struct Case {
    std::string error;
    std::string shown;
  };
  // The first literal is split because a hex escape takes every hex digit that follows, and the f
  // of "fung" would be read as part of \x81. The rows sit on the edges of UTF-8: ed a0 80 would be
  // the surrogate U+D800 and f4 90 80 80 would be U+110000, so both are escaped, while f4 8f bf bf
  // is U+10FFFF, the last code point, and stays. In e2 82 followed by x, the two bytes begin a
  // character that never ends, so both are escaped and the x is kept.
  const Case cases[] = {
      {"open out/Pr\x81"
       "fung-\xe4\xe4/data.txt: file name too long",
       R"(open out/Pr\x81fung-\xe4\xe4/data.txt: file name too long)"},
      {"mkdir \xff\xfe: permission denied", R"(mkdir \xff\xfe: permission denied)"},
      {"overlong \xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf",
       R"(overlong \xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf)"},
      {"surrogate halves \xed\xa0\x80 \xed\xbf\xbf",
       R"(surrogate halves \xed\xa0\x80 \xed\xbf\xbf)"},
      {"cut short \xe2\x82x \xf0\x9f\x98", R"(cut short \xe2\x82x \xf0\x9f\x98)"},
      {"past the last \xf4\x90\x80\x80 \xf8\x88\x80\x80\x80 \xfe",
       R"(past the last \xf4\x90\x80\x80 \xf8\x88\x80\x80\x80 \xfe)"},
      {"the largest \x7f \xdf\xbf \xef\xbf\xbf \xf4\x8f\xbf\xbf",
       "the largest \x7f \xdf\xbf \xef\xbf\xbf \xf4\x8f\xbf\xbf"},
      {"a NUL\0 and \xe4"s, "a NUL\0 and \\xe4"s},
      {"\"quoted \xe4\"", R"("quoted \xe4")"},
      {"\xe4", R"(\xe4)"},
  };
  json expected = json::array();
  // Answers and expectations are filled in the same order, and the page loop below awaits each
  // call before the next, so entry i of the result belongs to case i.
  for (const auto& c : cases) {
    dialogs->answer(common::fail(c.error));
    expected.push_back(rejected(c.shown));
  }
  const json found =
      run("const all = [];"
          "for (let i = 0; i < " +
          std::to_string(std::size(cases)) +
          "; i++) all.push(await settle(D.SelectPrivateKeyFile()));"
          "return all;");
  EXPECT_EQ(found, expected);
}

// A picked path is bytes, whatever its encoding. The page gets a string it
// hands back unchanged, a path that is UTF-8 as it is, and the decryption
// opens the very file picked. The page's strings are shown here as
// JSON.stringify writes them.
TEST_F(BridgeTest, APickedPathOfAnyBytesReachesTheDecryptionByteForByte) {
  testsupport::TempDir dir;
  EVP_PKEY* key = testsupport::rsaKey(1024);
  const std::string keyPath = dir.write("key.pem", testsupport::pkcs8Pem(key));
  const std::string outputFolder = dir.path() + "/out";
  std::filesystem::create_directory(outputFolder);
  // `name` is the file name as bytes on disk; `onPage` is the JSON.stringify text of what the page
  // holds once the folder prefix is cut off.
  struct Case {
    std::string name;
    std::string onPage;
  };
  // A name that is not UTF-8 reaches the page with its bad bytes as \xNN, its own backslashes
  // doubled and a NUL at the end, which no file name can contain. Take a\b \xe4 followed by the
  // byte e4: the page holds a\\b \\xe4 \xe4 and the NUL, so the typed-out \xe4 and the real byte
  // stay distinct, and JSON.stringify then doubles every backslash once more. A name that is valid
  // UTF-8, like the last two, is not escaped, even when it contains text that looks like an
  // escape.
  const Case cases[] = {
      {"pkg\xe4.zip", R"("pkg\\xe4.zip\u0000")"},
      {"\xff\xfe.zip", R"("\\xff\\xfe.zip\u0000")"},
      {"overlong \xc0\xaf \xe0\x80\xaf", R"("overlong \\xc0\\xaf \\xe0\\x80\\xaf\u0000")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \\xed\\xa0\\x80\u0000")"},
      {"cut \xe2\x82.zip", R"("cut \\xe2\\x82.zip\u0000")"},
      {"past \xf4\x90\x80\x80", R"("past \\xf4\\x90\\x80\\x80\u0000")"},
      {"a\\b \\xe4 \xe4", R"("a\\\\b \\\\xe4 \\xe4\u0000")"},
      {"largest \x7f \xef\xbf\xbf \xf4\x8f\xbf\xbf",
       "\"largest \x7f \xef\xbf\xbf \xf4\x8f\xbf\xbf\""},
      {"Pr\xc3\xbc"
       "fung \\xe4 \\udce4 \"q\"",
       R"("Prüfung \\xe4 \\udce4 \"q\"")"},
  };
  json expected = json::array();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each package holds a folder of its own, so the output file name tells which package was
    // really opened.
    const std::string folder = "report-" + std::to_string(i);
    dialogs->answer(dir.write(
        cases[i].name, testsupport::hybridZip(key, testsupport::innerArchive({folder + "/a"}))));
    expected.push_back({{"onPage", cases[i].onPage}, {"decrypted", {{"resolved", nullptr}}}});
  }
  // Paths go into the script through `dump()`, which quotes and escapes them as string literals.
  // The page passes `path` on exactly as it received it; the slice is only for the comparison.
  const json found = run("const prefix = " + json(dir.path() + "/").dump() + ";" +
                         "const all = [];"
                         "for (let i = 0; i < " +
                         std::to_string(std::size(cases)) + "; i++) {" +
                         "  const path = await D.SelectEncryptedFile();"
                         "  all.push({onPage: JSON.stringify(path.slice(prefix.length)),"
                         "            decrypted: await settle(D.DecryptHybridZip(path, " +
                         json(keyPath).dump() + ", " + json(outputFolder).dump() + "))});" +
                         "}"
                         "return all;");
  EXPECT_EQ(found, expected);
  // A resolved promise alone would not show that the right file was read. Case 3 must leave
  // report-3.zip behind, and likewise for the others.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_TRUE(std::filesystem::exists(outputFolder + "/report-" + std::to_string(i) + ".zip"))
        << cases[i].onPage;
}

// Starts three decryptions without awaiting any of them. `settle` turns a rejection into a value,
// so Promise.all waits for all three, and it returns them in call order whichever finishes first.
// The failing package sits between two good ones, so an outcome delivered to the wrong promise
// would show.
TEST_F(BridgeTest, OverlappingDecryptsEachSettleTheirOwnPromise) {
  testsupport::TempDir dir;
  EVP_PKEY* key = testsupport::rsaKey(1024);
  const auto inner = testsupport::innerArchive({"report/data.txt"});
  const auto other = testsupport::innerArchive({"photos/a.jpg"});
  // Three strings each, so the JSON library reads the inner lists as arrays and not as key and
  // value pairs. All the files, including the key the later entries name by path, are written
  // before the page makes its first call.
  const json args = {
      {dir.write("good.zip", testsupport::hybridZip(key, inner)),
       dir.write("key.pem", testsupport::pkcs8Pem(key)), dir.path()},
      {dir.write("empty.zip", testsupport::writeZip({})), dir.path() + "/key.pem", dir.path()},
      {dir.write("other.zip", testsupport::hybridZip(key, other)), dir.path() + "/key.pem",
       dir.path()},
  };
  const json found = run("const a = " + args.dump() + R"(;
    return await Promise.all(a.map((call) => settle(D.DecryptHybridZip(...call))));)");
  EXPECT_EQ(found, json::array({{{"resolved", nullptr}},
                                rejected("missing encrypted files"),
                                {{"resolved", nullptr}}}));

  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return common::Bytes(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(dir.path() + "/report.zip"), inner);
  EXPECT_EQ(read(dir.path() + "/photos.zip"), other);
}

// Each message has its own fault. The first names a real operation but carries a wrong secret, the
// second has the right secret and a name that is not bound, and the third is JSON without the form
// of a call.
TEST_F(BridgeTest, RefusesCallsWithoutTheLaunchSecretAndUnknownNames) {
  const json found = run(std::string(kRawPosts) + R"(
    const call = (name, secret) => JSON.stringify({name, args: [], secret});
    return {
      wrongSecret: await post(call('backend.Decryptor.SelectPrivateKeyFile', 'guessed')),
      unknown: await post(call('backend.Decryptor.OnStartup', secret)),
      notACall: await post('{"name": 1}'),
    };)");
  EXPECT_EQ(found["wrongSecret"], json({{"rejected", "call refused"}}));
  EXPECT_EQ(found["unknown"],
            json({{"rejected", "method 'backend.Decryptor.OnStartup' not registered"}}));
  // Only the rejection is required here; the wording is left open.
  EXPECT_TRUE(found["notACall"].contains("rejected")) << found.dump();
  EXPECT_TRUE(dialogs->calls().empty());
}

// A name from the page is logged as one line, escaped as the command line
// escapes its own messages, whether the call came without the secret or
// named nothing bound; the page still gets the refusal's text as it is.
TEST_F(BridgeTest, ANameThatWouldForgeALogLineIsLoggedAsOneEscapedLine) {
  // Declared outside the block so that the capture has ended by the time the expectations run; the
  // log is read while the capture is still in place.
  json found;
  std::string log;
  {
    testsupport::CapturedFd err(STDERR_FILENO);
    found = run(std::string(kRawPosts) + R"(
      const name = 'x\nFAT | forged\u001b]0;t\u0007\u001b[2J';
      const call = (secret) => JSON.stringify({name, args: [], secret});
      return {outside: await post(call('guessed')), unknown: await post(call(secret))};)");
    log = err.text();
  }
  EXPECT_EQ(found["outside"], json({{"rejected", "call refused"}}));
  EXPECT_EQ(found["unknown"],
            json({{"rejected", "method 'x\nFAT | forged\x1b]0;t\x07\x1b[2J' not registered"}}));
  // The comparison covers the whole log, so an extra line would fail it too. The newline in the
  // name appears as the two characters \n, ESC as \033 and BEL as \a, which leaves one real
  // newline per message.
  EXPECT_EQ(log,
            "ERR | bridge: refused a call to 'x\\nFAT | forged\\033]0;t\\a\\033[2J' from outside "
            "the page\n"
            "ERR | method 'x\\nFAT | forged\\033]0;t\\a\\033[2J' not registered\n");
}

// Each message breaks a different limit. A million brackets opened and closed make 2,000,000
// characters, over the 1048576 bytes allowed; a hundred thousand make about 200,000, which fits
// but nests far beyond 32 levels. Both carry the real secret, so the secret is not what gets them
// refused.
TEST_F(BridgeTest, AHugeOrDeeplyNestedMessageIsRefusedAndTheBridgeGoesOn) {
  // Meant for the last, well-formed call. Had a refused message opened a dialog, it would have
  // used this answer up.
  dialogs->answer(std::string("/keys/after.pem"));
  json found;
  std::string log;
  {
    testsupport::CapturedFd err(STDERR_FILENO);
    found = run(std::string(kRawPosts) + R"(
      const nested = (n) => '['.repeat(n) + ']'.repeat(n);
      const call = (args) => '{"name":"backend.Decryptor.SelectPrivateKeyFile","secret":"' +
          secret + '","args":' + args + '}';
      return {
        huge: await post(call(nested(1000000))),
        deep: await post(call(nested(100000))),
        after: await settle(D.SelectPrivateKeyFile()),
      };)");
    log = err.text();
  }
  EXPECT_EQ(found["huge"], json({{"rejected", "invalid call message: larger than 1048576 bytes"}}));
  EXPECT_EQ(found["deep"],
            json({{"rejected", "invalid call message: nested deeper than 32 levels"}}));
  EXPECT_EQ(found["after"], json({{"resolved", "/keys/after.pem"}}));
  EXPECT_EQ(log,
            "ERR | bridge: invalid call message: larger than 1048576 bytes\n"
            "ERR | bridge: invalid call message: nested deeper than 32 levels\n");
  // The one call is the picker made after the refusals.
  EXPECT_EQ(dialogs->calls().size(), 1u);
}

}  // namespace
