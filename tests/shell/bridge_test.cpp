/*
 * Drives the bridge that looks up bound C++ methods by dotted name, converts JSON arguments for
 * them and hands the result to a callback. The fixture tests share one path: a Probe is bound as
 * "test.Probe", a call goes through the bridge, and the test compares the outcome with what the
 * Probe method returned, threw or answered later. The other tests need no fixture: they check how
 * a posted message is parsed and limited, what text a rejection is sent as, and what the page
 * scripts contain. GoogleTest builds a new fixture for each test, so counters and stored answers
 * start empty.
 */
#include "shell/core/bridge.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/core/page_scripts.hpp"
#include "tests/support/captured_fd.hpp"

namespace {

using nlohmann::json;

struct Probe {
  // Join, Pick, Finish and Later count themselves here; Throw and Echo do not, so a zero says
  // nothing about those two.
  std::atomic<int> runs{0};

  common::Result<std::string> Join(std::string a, std::string b) {
    ++runs;
    return a + "|" + b;
  }
  common::Result<std::string> Pick() {
    ++runs;
    return std::string("/home/user/key.pem");
  }
  common::Result<void> Finish(std::string text) {
    ++runs;
    if (text == "ok") {
      return {};
    }
    // The argument becomes the error text, so a test picks the exact error it expects back; "ok"
    // is the one input that succeeds.
    return common::fail(text);
  }
  common::Result<void> Throw(std::string kind) {
    if (kind == "std") {
      throw std::runtime_error("boom");
    }
    // An int is not a std::exception, so this reaches the caller only through a catch-all handler,
    // unlike the runtime_error above.
    throw 42;
  }
  common::Result<std::string> Echo(std::string tag) {
    // The pause keeps each call open for a moment, so calls from several threads are likely to
    // overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return tag;
  }
  // Answers later, as a picker does once its dialog closes.
  void Later(std::string tag, shell::Answer<std::string> answer) {
    ++runs;
    // Thrown while the answer is still a parameter, so nothing is stored in `later` and the bridge
    // itself has to answer.
    if (tag == "throw")
      throw std::runtime_error("before the answer");
    // Storing the answer is what keeps the call open after this method returns; the test finishes
    // it through `second`. The vector has no lock, so Later must not be called from several
    // threads.
    later.push_back({std::move(tag), std::move(answer)});
  }
  // Absent from boundMethods(), so a call by this name must be refused although the method is
  // public.
  void NotBound() {}

  std::vector<std::pair<std::string, shell::Answer<std::string>>> later;

  // The order here is deliberately not alphabetical in effect: Join comes first, while names()
  // must list Echo first, so the names test fails if the sorting is lost.
  static constexpr auto boundMethods() {
    return std::make_tuple(
        shell::method("Join", &Probe::Join), shell::method("Pick", &Probe::Pick),
        shell::method("Finish", &Probe::Finish), shell::method("Throw", &Probe::Throw),
        shell::method("Echo", &Probe::Echo), shell::method("Later", &Probe::Later));
  }
};

// A method that returns its result answers before the call returns.
shell::CallOutcome callNow(const shell::Bridge& bridge, std::string_view name, const json& args) {
  // Empty means that no answer came, which a default CallOutcome could not tell apart from a real
  // one.
  std::optional<shell::CallOutcome> outcome;
  // The callback writes to a local by reference, so use this helper only for methods that answer,
  // or fail, before call() returns.
  bridge.call(name, args, [&](shell::CallOutcome given) { outcome = std::move(given); });
  // ADD_FAILURE records the failure and carries on; the ASSERT macros return without a value and
  // so cannot be used in a function that returns one.
  if (!outcome)
    ADD_FAILURE() << name << " did not answer at once";
  return outcome.value_or(shell::CallOutcome{});
}

class BridgeTest : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so both probe and bridge exist when they are
  // bound together.
  BridgeTest() { bridge.bindService("test", "Probe", probe); }
  // Tests read `runs` and `later` here after a call, so the bridge has to work on this very
  // object. Declared before the bridge, it is also destroyed after it.
  Probe probe;
  shell::Bridge bridge;
};

TEST_F(BridgeTest, NamesAreDottedAndSortedWithNothingUnlisted) {
  EXPECT_EQ(bridge.names(),
            (std::vector<std::string>{"test.Probe.Echo", "test.Probe.Finish", "test.Probe.Join",
                                      "test.Probe.Later", "test.Probe.Pick", "test.Probe.Throw"}));
}

struct Refusal {
  const char* name;
  json args;
  const char* error;
};

TEST_F(BridgeTest, RefusesBadCallsBeforeTheMethodRuns) {
  // Covers too few and too many arguments, a wrong type in the first and in the second place, and
  // arguments that are no array. The count comes from the array passed: ["a","b","c"] reports 3
  // against the 2 parameters of Join.
  const Refusal cases[] = {
      {"test.Probe.Join", json::array({"a"}),
       "error parsing arguments: received 1 arguments to method 'test.Probe.Join', expected 2"},
      {"test.Probe.Join", json::array({"a", "b", "c"}),
       "error parsing arguments: received 3 arguments to method 'test.Probe.Join', expected 2"},
      {"test.Probe.Pick", json::array({"x"}),
       "error parsing arguments: received 1 arguments to method 'test.Probe.Pick', expected 0"},
      {"test.Probe.Join", json::array({1, "b"}),
       "error parsing arguments: type must be string, but is number"},
      {"test.Probe.Join", json::array({"a", json::object()}),
       "error parsing arguments: type must be string, but is object"},
      {"test.Probe.Finish", json::array({true}),
       "error parsing arguments: type must be string, but is boolean"},
      {"test.Probe.Join", json::object(),
       "error parsing arguments: arguments must be a JSON array, but are object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    shell::CallOutcome outcome = callNow(bridge, c.name, c.args);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, c.error);
  }
  // Each case names Join, Pick or Finish, which all count their runs, so zero proves that no
  // refused call got as far as the method.
  EXPECT_EQ(probe.runs, 0);
}

TEST_F(BridgeTest, UnknownNameIsRefusedAndLogged) {
  testsupport::CapturedFd err(STDERR_FILENO);
  shell::CallOutcome outcome = callNow(bridge, "test.Probe.NotBound", json::array());
  // No service is bound under this prefix, so the name is refused just like an unlisted method of
  // a bound service.
  shell::CallOutcome hook = callNow(bridge, "backend.Decryptor.OnStartup", json::array({nullptr}));
  std::string log = err.text();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "method 'test.Probe.NotBound' not registered");
  EXPECT_EQ(hook.error, "method 'backend.Decryptor.OnStartup' not registered");
  EXPECT_EQ(log,
            "ERR | method 'test.Probe.NotBound' not registered\n"
            "ERR | method 'backend.Decryptor.OnStartup' not registered\n");
}

TEST_F(BridgeTest, NullArrivesAsEmptyTextAndResultsKeepTheirShape) {
  // The null becomes "", so Join builds "" + "|" + "b", which is "|b".
  shell::CallOutcome joined = callNow(bridge, "test.Probe.Join", json::array({nullptr, "b"}));
  ASSERT_TRUE(joined.ok) << joined.error;
  EXPECT_EQ(joined.value, json("|b"));

  shell::CallOutcome picked = callNow(bridge, "test.Probe.Pick", json::array());
  ASSERT_TRUE(picked.ok);
  EXPECT_EQ(picked.value, json("/home/user/key.pem"));

  shell::CallOutcome finished = callNow(bridge, "test.Probe.Finish", json::array({"ok"}));
  ASSERT_TRUE(finished.ok);
  // A Result<void> carries no value, so success is reported as JSON null.
  EXPECT_TRUE(finished.value.is_null());
}

TEST_F(BridgeTest, ErrorTextPassesUnchanged) {
  // Colons, a path and spaces in a returned error must survive, with no prefix added; only
  // exceptions get "internal error: ".
  const std::string text = "failed to write decrypted zip file: open /x/y.zip: permission denied";
  shell::CallOutcome outcome = callNow(bridge, "test.Probe.Finish", json::array({text}));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, text);
}

TEST_F(BridgeTest, ExceptionsAreAnsweredNotThrown) {
  testsupport::CapturedFd err(STDERR_FILENO);
  shell::CallOutcome standard = callNow(bridge, "test.Probe.Throw", json::array({"std"}));
  // Any argument other than "std" makes Throw throw the int, which has no message to pass on,
  // hence the fixed text expected below.
  shell::CallOutcome other = callNow(bridge, "test.Probe.Throw", json::array({"int"}));
  err.text();
  EXPECT_FALSE(standard.ok);
  EXPECT_EQ(standard.error, "internal error: boom");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.error, "internal error: unknown exception");
}

// A method given an Answer answers when it has its result, once; the page
// passes only the arguments before it. One that throws before it answers is
// answered with the error, and an answer after that is dropped.
TEST_F(BridgeTest, AMethodThatAnswersLaterIsAnsweredOnceWhenItDoes) {
  std::vector<shell::CallOutcome> outcomes;
  const auto collect = [&](shell::CallOutcome outcome) { outcomes.push_back(std::move(outcome)); };
  bridge.call("test.Probe.Later", json::array({"a"}), collect);
  bridge.call("test.Probe.Later", json::array({"b"}), collect);
  EXPECT_TRUE(outcomes.empty()) << "answered before the method answered";
  ASSERT_EQ(probe.later.size(), 2u);
  // Answered in reverse order: later[1] belongs to call "a"'s successor "b", so outcomes[0] must
  // be b's path and outcomes[1] a's error. Outcomes follow the order of answering, not of calling.
  probe.later[1].second(std::string("/b.pem"));
  probe.later[0].second(common::fail("no display"));
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0].ok);
  EXPECT_EQ(outcomes[0].value, json("/b.pem"));
  EXPECT_FALSE(outcomes[1].ok);
  EXPECT_EQ(outcomes[1].error, "no display");

  // Later has two C++ parameters, yet the message says 1 is expected, because the Answer is not
  // counted.
  shell::CallOutcome count = callNow(bridge, "test.Probe.Later", json::array());
  EXPECT_EQ(
      count.error,
      "error parsing arguments: received 0 arguments to method 'test.Probe.Later', expected 1");
  // Capturing starts only here, so the text compared below holds the log of the throwing call
  // alone. The log names the method, while the answer to the page does not.
  testsupport::CapturedFd err(STDERR_FILENO);
  shell::CallOutcome thrown = callNow(bridge, "test.Probe.Later", json::array({"throw"}));
  EXPECT_EQ(err.text(), "ERR | test.Probe.Later: internal error: before the answer\n");
  EXPECT_EQ(thrown.error, "internal error: before the answer");
}

TEST_F(BridgeTest, OverlappingCallsGetTheirOwnAnswers) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 50;
  // Threads only count mismatches, and the one check is made after they have ended.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it; the rest is captured by
    // reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Tags such as "3:17" are unique among the 8 * 50 = 400 calls, so an answer delivered to
        // the wrong call shows up as a mismatch.
        std::string tag = std::to_string(t) + ":" + std::to_string(i);
        shell::CallOutcome outcome = callNow(bridge, "test.Probe.Echo", json::array({tag}));
        if (!outcome.ok || outcome.value != json(tag)) {
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong, 0);
}

TEST(CallMessageTest, ParsesWhatTheRuntimePosts) {
  auto message = shell::parseCallMessage(
      R"({"name":"backend.Decryptor.DecryptHybridZip","args":["a",null,"c"],"secret":"s3"})");
  ASSERT_TRUE(message) << message.error().message();
  EXPECT_EQ(message->name, "backend.Decryptor.DecryptHybridZip");
  // The null stays a JSON null at this stage; it turns into empty text only when the bridge
  // converts it for a string parameter.
  EXPECT_EQ(message->args, json::parse(R"(["a",null,"c"])"));
  EXPECT_EQ(message->secret, "s3");

  // A missing secret is not a parse error but comes back as "", and CallAdmission is what refuses
  // such a call. A secret of another type is refused by the parser, as the last case of the next
  // test shows.
  auto noSecret = shell::parseCallMessage(R"({"name":"a.B.C","args":[]})");
  ASSERT_TRUE(noSecret);
  EXPECT_EQ(noSecret->secret, "");
}

TEST(CallMessageTest, RefusesMalformedMessages) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "invalid call message: not JSON"},
      {"not json", "invalid call message: not JSON"},
      {R"(["a.B.C", []])", "invalid call message: not an object"},
      {R"({"args":[]})", "invalid call message: no method name"},
      {R"({"name":7,"args":[]})", "invalid call message: no method name"},
      {R"({"name":"a.B.C"})", "invalid call message: no argument list"},
      {R"({"name":"a.B.C","args":{}})", "invalid call message: no argument list"},
      {R"({"name":"a.B.C","args":[],"secret":1})", "invalid call message: secret is not text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto message = shell::parseCallMessage(c.text);
    // Has to be fatal: error() is read next and is meaningful only for a failed result.
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().message(), c.error);
  }
}

// Wraps `inner` in `depth` arrays: nested(2, "1") gives [[1]].
std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[').append(inner).append(depth, ']');
}

// Adds the quotes but escapes nothing, so `text` must already be valid inside a JSON string.
std::string jsonText(std::string_view text) {
  return std::string(1, '"').append(text).append(1, '"');
}

// {"a":{"a":...1...}}
std::string objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i)
    text.append(R"({"a":)");
  return text.append("1").append(depth, '}');
}

// Inserts `args` as raw JSON, so the text may be nested to any depth without a JSON value being
// built first.
std::string callWithArgs(std::string_view args) {
  return std::string(R"({"name":"a.B.C","secret":"s","args":)").append(args).append("}");
}

TEST(CallMessageTest, RefusesMessagesTooLargeOrTooDeepBeforeBuildingThem) {
  using shell::kMaxCallMessageBytes;
  using shell::kMaxCallMessageDepth;
  const std::string tooLarge = "invalid call message: larger than 1048576 bytes";
  const std::string tooDeep = "invalid call message: nested deeper than 32 levels";
  // The message and its args array are two levels.
  const std::string deepest = callWithArgs(nested(kMaxCallMessageDepth - 1));
  // The message with an empty string counts every byte except the padding, so filling up the
  // difference makes `largest` hit the limit exactly; one more space then exceeds it.
  const std::string padding(kMaxCallMessageBytes - callWithArgs(R"([""])").size(), 'x');
  const std::string largest = callWithArgs(nested(1, jsonText(padding)));
  ASSERT_EQ(largest.size(), kMaxCallMessageBytes);
  struct Case {
    std::string text;
    std::string error;  // empty when the message is taken
  };
  // Size is judged before depth: a million nested arrays take 2,000,000 bytes and are reported as
  // too large, while 200,000 take about 400,000 and are reported as too deep. The message object
  // is a level itself, so 32 arrays make 33 levels and fail, and 31 pass. Brackets inside a string
  // are no levels, not even after \\\", where an escaped backslash and an escaped quote leave the
  // string open.
  const Case cases[] = {
      {nested(1'000'000), tooLarge},
      {callWithArgs(nested(1'000'000)), tooLarge},
      {callWithArgs(nested(200'000)), tooDeep},
      {callWithArgs(nested(kMaxCallMessageDepth)), tooDeep},
      {callWithArgs(nested(1, objects(100'000))), tooDeep},
      {callWithArgs(nested(1, jsonText(std::string(200'000, '[')))), ""},
      {callWithArgs(nested(1, jsonText(R"(\\\")" + std::string(200'000, '[')))), ""},
      {deepest, ""},
      {largest, ""},
      {largest + " ", tooLarge},
  };
  for (const auto& c : cases) {
    // Some cases are over a megabyte long, so only the start is shown on a failure.
    SCOPED_TRACE(c.text.substr(0, 60));
    auto message = shell::parseCallMessage(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(message) << message.error().message();
    } else {
      ASSERT_FALSE(message);
      EXPECT_EQ(message.error().message(), c.error);
    }
  }
}

TEST(RejectionTextTest, ValidUtf8AndOnlyWhatWouldBeCutOrMisreadIsSentAsJson) {
  using namespace std::string_literals;
  // Plain text goes out as it is, even with quotes further in. Text with a NUL, or with a quote as
  // its first character after whitespace, is sent as a JSON string. A byte that is not valid UTF-8
  // becomes visible text: 0xe4 turns into the four characters \xe4. With a NUL as well, that
  // happens first, so the JSON form doubles the backslash.
  const struct {
    // std::string, not const char*, since a NUL within the text would end a C string early.
    std::string error;
    std::string sent;
  } cases[] = {
      {"call refused", "call refused"},
      {"failed to open 'a\\b': \"x\"", "failed to open 'a\\b': \"x\""},
      {"failed to open 'a\0b'"s, R"("failed to open 'a\u0000b'")"},
      {"\0"s, R"("\u0000")"},
      {R"("quoted")", R"("\"quoted\"")"},
      {" \t\"x\"", R"(" \t\"x\"")"},
      {"", ""},
      {"open \xe4\xff", R"(open \xe4\xff)"},
      {"open \xe4\0"s, R"("open \\xe4\u0000")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::rejectionText(c.error), c.sent) << c.error;
}

TEST(PageScriptsTest, BindingsCarryNamesAndSecretAsExactLiterals) {
  const std::vector<std::string> names = {"backend.Decryptor.A", "backend.Decryptor.B"};
  // Holds what could break out of a script literal: both kinds of quote, a closing script tag, a
  // JavaScript line separator and a final backslash.
  const std::string secret = "q\"'</script>\u2028\\";
  std::string script = shell::bindingsScript(names, secret);
  constexpr std::string_view kCall = "window.__velmora.publish(";
  std::size_t start = script.find(kCall);
  // Searching from the end finds the close of the call even if the arguments contain the same two
  // characters.
  std::size_t end = script.rfind(");");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  std::string arguments = script.substr(start + kCall.size(), end - start - kCall.size());
  // JSON allows this character unescaped, so the parse below would not notice it; it needs a check
  // of its own.
  EXPECT_EQ(arguments.find("\u2028"), std::string::npos);
  // In brackets the argument list parses as a JSON array, which also fixes the order: secret
  // first, then names.
  EXPECT_EQ(json::parse("[" + arguments + "]"), json::array({secret, names}));
}

TEST(PageScriptsTest, RuntimeIsTheEmbeddedSourceFile) {
  // This file lies in tests/shell of the source tree.
  std::string top = __FILE__;
  // Cuts the path back to the top of the tree: /src/tests/shell/bridge_test.cpp becomes /src. This
  // relies on __FILE__ containing that directory.
  top.resize(top.rfind("/tests/shell/"));
  // Binary mode, because the comparison is byte for byte and no line ending may be translated.
  std::FILE* file = std::fopen((top + "/shell/js/runtime.js").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::string source;
  // `c` is an int so that EOF stays distinct from the byte 0xff.
  for (int c; (c = std::fgetc(file)) != EOF;) {
    source.push_back(static_cast<char>(c));
  }
  std::fclose(file);
  EXPECT_EQ(shell::runtimeScript(), source);
}

}  // namespace
