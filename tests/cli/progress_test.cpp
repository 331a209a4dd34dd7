// The progress line's text and its pace, with a clock the test moves.
#include "cli/progress.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// Checks the progress display from its parts upwards: the text of sizes and lines, the rule for
// when a redraw is due, then ProgressLine, which draws and clears. ProgressLine gets its output
// and its clock as callbacks, so the fixture collects the writes in a vector and time passes only
// when a test adds to `now`.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(ProgressFormat, Sizes) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {64 * kMiB, "64.0 MiB"},
      // Would round to "1024.0 MiB" in the smaller unit.
      {(std::uint64_t{1} << 30) - 1, "1.0 GiB"},
      {std::uint64_t{5} << 40, "5.0 TiB"},
      {std::numeric_limits<std::uint64_t>::max(), "16.0 EiB"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(cli::formatSize(bytes), text) << bytes;
  }
}

// The rate is the amount done over the elapsed time: 16 MiB in 2 s gives 8.0 MiB/s, and 100 MiB in
// 500 ms gives 200.0 MiB/s. With no time elapsed there is nothing to divide by, and the rate is
// left out.
TEST(ProgressFormat, Line) {
  struct Case {
    std::uint64_t done;
    std::uint64_t total;
    std::chrono::steady_clock::duration elapsed;
    std::string line;
  };
  const std::vector<Case> cases = {
      {16 * kMiB, 100 * kMiB, 2s, "decrypting 16.0 MiB of 100.0 MiB, 16%, 8.0 MiB/s"},
      {0, 100 * kMiB, 0s, "decrypting 0 B of 100.0 MiB, 0%"},
      {100 * kMiB, 100 * kMiB, 500ms, "decrypting 100.0 MiB of 100.0 MiB, 100%, 200.0 MiB/s"},
      // The declared total is a guide: more data than declared stays at 100%.
      {120 * kMiB, 100 * kMiB, 1s, "decrypting 120.0 MiB of 100.0 MiB, 100%, 120.0 MiB/s"},
      // Sizes whose product with 100 would not fit in 64 bits.
      {std::uint64_t{1} << 62, std::uint64_t{1} << 63, 1s,
       "decrypting 4.0 EiB of 8.0 EiB, 50%, 4.0 EiB/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::formatProgress(c.done, c.total, c.elapsed), c.line);
  }
}

// The interval's end is inclusive: 99 ms is too soon, exactly 100 ms is due.
TEST(ProgressPace, RedrawDueAfterTheInterval) {
  const TimePoint drawn{10s};
  EXPECT_FALSE(cli::redrawDue(drawn, drawn));
  EXPECT_FALSE(cli::redrawDue(drawn, drawn + 99ms));
  EXPECT_TRUE(cli::redrawDue(drawn, drawn + 100ms));
  EXPECT_TRUE(cli::redrawDue(drawn, drawn + 5s));
}

class ProgressLineTest : public testing::Test {
 protected:
  // Declared before `line`, whose callbacks use `now` and `written` through `this`; members are
  // destroyed in reverse order, so both outlive it.
  TimePoint now{1h};
  std::vector<std::string> written;
  cli::ProgressLine line{[this](std::string_view text) { written.emplace_back(text); },
                         [this] { return now; }};
};

TEST_F(ProgressLineTest, DrawsAtMostTenTimesASecondThenClears) {
  const std::uint64_t total = 200 * kMiB;
  line.update(1 * kMiB, total);
  now += 40ms;
  line.update(2 * kMiB, total);  // too soon
  // Now 100 ms after the first drawing. The skipped update at 40 ms must not restart the interval,
  // or this one would be skipped too.
  now += 60ms;
  line.update(4 * kMiB, total);
  now += 99ms;
  line.update(8 * kMiB, total);  // too soon
  now += 1ms;
  line.update(10 * kMiB, total);
  line.clear();
  line.clear();  // nothing left to erase
  // Drawings fall at 0, 100 and 200 ms, with rates counted from the first update: 4 MiB in 0.1 s
  // is 40.0 MiB/s, 10 MiB in 0.2 s is 50.0. The first has no elapsed time and so no rate.
  const std::vector<std::string> expected = {
      "\r\x1b[Kdecrypting 1.0 MiB of 200.0 MiB, 0%",
      "\r\x1b[Kdecrypting 4.0 MiB of 200.0 MiB, 2%, 40.0 MiB/s",
      "\r\x1b[Kdecrypting 10.0 MiB of 200.0 MiB, 5%, 50.0 MiB/s",
      "\r\x1b[K",
  };
  EXPECT_EQ(written, expected);
}

TEST_F(ProgressLineTest, SmallDataDrawsNothing) {
  // A total equal to the threshold still counts as small. The second update comes a full second
  // later, so the pace cannot be what holds it back.
  line.update(kMiB, cli::kProgressThreshold);
  now += 1s;
  line.update(cli::kProgressThreshold, cli::kProgressThreshold);
  line.clear();
  EXPECT_TRUE(written.empty());
}

TEST_F(ProgressLineTest, ClearBeforeAnyDrawingWritesNothing) {
  line.clear();
  EXPECT_TRUE(written.empty());
}

}  // namespace
