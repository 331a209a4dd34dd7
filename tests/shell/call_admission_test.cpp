// Which posted messages become calls, what the page is told otherwise, and
// what the log says.
#include "shell/core/call_admission.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "tests/support/captured_fd.hpp"

namespace {

constexpr const char* kSecret = "5ec2e7";

TEST(CallAdmissionTest, RefusalsAreAnsweredWithTheirTextAndLogged) {
  struct Case {
    const char* text;
    const char* refusal;
    const char* logged;
  };
  // The third case carries the right secret, yet its shape decides the refusal. The last two
  // differ by one character of the secret or lack it: the page learns only "call refused", while
  // the log also names the method.
  const Case cases[] = {
      {nullptr, "malformed call message", "ERR | bridge: call message is not text\n"},
      {"not json", "invalid call message: not JSON",
       "ERR | bridge: invalid call message: not JSON\n"},
      {R"({"name":"a.B.C","args":{},"secret":"5ec2e7"})", "invalid call message: no argument list",
       "ERR | bridge: invalid call message: no argument list\n"},
      {R"({"name":"backend.Decryptor.SelectPrivateKeyFile","args":[],"secret":"5ec2e8"})",
       "call refused",
       "ERR | bridge: refused a call to 'backend.Decryptor.SelectPrivateKeyFile' from outside "
       "the page\n"},
      {R"({"name":"a.B.C","args":[]})", "call refused",
       "ERR | bridge: refused a call to 'a.B.C' from outside the page\n"},
  };
  const shell::CallAdmission admission(kSecret);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(not text)");
    // A new capture for each case, so that each log is compared on its own.
    testsupport::CapturedFd err(STDERR_FILENO);
    const auto call = admission.admit(c.text);
    const std::string logged = err.text();
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().message(), c.refusal);
    EXPECT_EQ(logged, c.logged);
  }
}

TEST(CallAdmissionTest, ACallWithTheSecretIsAdmittedUntilTheQuit) {
  const char* message = R"({"name":"a.B.C","args":["x",null],"secret":"5ec2e7"})";
  shell::CallAdmission admission(kSecret);
  testsupport::CapturedFd err(STDERR_FILENO);
  const auto call = admission.admit(message);
  ASSERT_TRUE(call) << call.error().message();
  EXPECT_EQ(call->message.name, "a.B.C");
  EXPECT_EQ(call->message.args, nlohmann::json::parse(R"(["x",null])"));

  admission.refuseAll();
  // After refuseAll() the quit comes before any other reason: the message admitted above, a null
  // and broken JSON all get the same text. The cast gives the list a single element type.
  for (const char* text : {message, static_cast<const char*>(nullptr), "not json"}) {
    const auto refused = admission.admit(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the application is quitting");
  }
  EXPECT_EQ(err.text(), "") << "neither an admitted call nor a refusal at the quit is logged";
}

// A call that waits holds no thread, so the bound on calls under way is the
// admission's: past it a call is refused at once, until one is answered.
TEST(CallAdmissionTest, CallsUnderWayAreBoundedUntilOneIsAnswered) {
  const char* message = R"({"name":"a.B.C","args":[],"secret":"5ec2e7"})";
  // With a limit of 2, the first two calls fill it and the third is refused although its secret is
  // right.
  const shell::CallAdmission admission(kSecret, 2);
  // Held in an optional so that the test can end this call early; destroying an AdmittedCall is
  // what gives its place back.
  std::optional<shell::AdmittedCall> first(admission.admit(message).value());
  const auto second = admission.admit(message);
  ASSERT_TRUE(second);
  const auto third = admission.admit(message);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message(), "too many calls in progress");
  first.reset();  // answered
  // `second` is still held, so this call takes the place that `first` has just freed.
  EXPECT_TRUE(admission.admit(message));
}

}  // namespace
