#include "tolvarent/console/status_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_terminal.h"
#include "support/fixed_world.h"

namespace tolvarent {
namespace {

using namespace std::chrono_literals;

using testing::FakeTerminal;
using testing::ManualClock;

class StatusLineTest : public ::testing::Test {
 protected:
  FakeTerminal term;
  ManualClock clock;
  StatusLine line{term, clock};
};

TEST_F(StatusLineTest, ShowsWhereTheSweepStandsAndWhenItWillEnd) {
  clock.advance(3s);  // the instrument list took 3 s
  line.sweepStarted(3, 21);
  for (int i = 0; i < 7; ++i) {
    line.downloadStarted(1 + i / 7, "BTC-USDT-SWAP", "1h");
    clock.advance(2s);
    line.downloadFinished(i == 4);
  }
  line.downloadStarted(2, "ETH-USDT-SWAP", "1m");
  // 7 downloads in 14 s: 14 left take 28 s.
  EXPECT_EQ(line.text(),
            "[2/3] ETH-USDT-SWAP 1m | 7/21 downloads | 1 failed | 0:17 elapsed | ETA 0:28");
}

TEST_F(StatusLineTest, BeforeTheSweepShowsTheInstrumentListAndItsRetries) {
  line.listing();
  clock.advance(35s);
  line.retrying(1, 3, 700ms, "Get \"https://x/api\": Timeout was reached");
  EXPECT_EQ(line.text(),
            "fetching the instrument list | retry 2/3 after 0.7s pause: "
            "Get \"https://x/api\": Timeout was reached | 0:35 elapsed");
  line.retrying(3, 3, 2100ms, "http 503 ");
  EXPECT_EQ(line.text(),
            "fetching the instrument list | gave up after 3 attempts, pausing 2.1s: http 503  | "
            "0:35 elapsed");
}

TEST_F(StatusLineTest, ARetryIsShownUntilTheDownloadEnds) {
  line.sweepStarted(1, 7);
  line.downloadStarted(1, "BTC-USDT-SWAP", "5m");
  line.retrying(1, 3, 500ms, "okx code=50011 msg=Too Many Requests");
  EXPECT_TRUE(line.text().starts_with(
      "[1/1] BTC-USDT-SWAP 5m | retry 2/3 after 0.5s pause: okx code=50011 msg=Too Many "
      "Requests | 0/7 downloads | 0 failed | "))
      << line.text();
  line.downloadFinished(false);
  EXPECT_EQ(line.text().find("retry"), std::string::npos);
}

TEST_F(StatusLineTest, ExchangeTextCannotDriveTheTerminalAndLongErrorsAreShortened) {
  line.sweepStarted(1, 7);
  line.downloadStarted(1, "EVIL\x1b]0;owned\x07-USDT-SWAP", "1m");
  line.retrying(1, 3, 500ms, std::string(100, 'x') + "\x1b[2J");
  const std::string text = line.text();
  EXPECT_NE(text.find("EVIL\\x1b]0;owned\\a-USDT-SWAP 1m"), std::string::npos) << text;
  EXPECT_NE(text.find("pause: " + std::string(57, 'x') + "..."), std::string::npos) << text;
  for (const std::string& w : term.writes) {
    for (size_t i = 0; i < w.size(); ++i) {
      if (w[i] == '\x1b') {
        EXPECT_EQ(w.compare(i, 3, "\x1b[K"), 0) << "only our own erase";
      }
    }
  }
}

TEST_F(StatusLineTest, RedrawsAtMostFourTimesASecondInPlaceAndWithinTheWidth) {
  term.width = 40;
  line.sweepStarted(100, 700);
  for (int i = 0; i < 50; ++i) {  // 50 events within 100 ms
    line.downloadStarted(1, "BTC-USDT-SWAP", "1m");
    line.downloadFinished(false);
    clock.advance(2ms);
  }
  ASSERT_EQ(term.writes.size(), 1u);
  clock.advance(149ms);
  line.tick();
  EXPECT_EQ(term.writes.size(), 1u) << "249 ms after the first draw";
  clock.advance(1ms);
  line.tick();
  ASSERT_EQ(term.writes.size(), 2u);
  EXPECT_EQ(term.writes[1].substr(0, 4), "\r\x1b[K");
  EXPECT_EQ(term.writes[1].size(), 4u + 39u) << term.writes[1];
  EXPECT_EQ(term.writes[1].substr(4 + 36), "...");
}

TEST_F(StatusLineTest, ClearingErasesTheLineOnceAndEndsIt) {
  line.clear();
  EXPECT_TRUE(term.writes.empty()) << "nothing drawn, nothing to erase";

  StatusLine drawn(term, clock);
  drawn.listing();
  drawn.clear();
  drawn.clear();
  clock.advance(1s);
  drawn.tick();
  ASSERT_EQ(term.writes.size(), 2u);
  EXPECT_EQ(term.writes[1], "\r\x1b[K");
}

TEST(FitToCells, CountsTerminalCellsOfWideAndCombiningCharacters) {
  std::string wide;  // U+904B, two cells each
  for (int i = 0; i < 40; ++i) wide += "\xe9\x81\x8b";
  const std::string fitted = fitToCells(wide, 20);
  EXPECT_EQ(fitted, wide.substr(0, 8 * 3) + "...") << "16 cells of characters and the mark";
  EXPECT_EQ(fitToCells(wide, 80), wide) << "40 wide characters fill 80 cells";
  EXPECT_EQ(fitToCells(wide, 79), wide.substr(0, 38 * 3) + "...");
  std::string accented;  // e and a combining acute accent: one cell each pair
  for (int i = 0; i < 30; ++i) accented += "e\xcc\x81";
  EXPECT_EQ(fitToCells(accented, 30), accented);
  EXPECT_EQ(fitToCells(accented, 10), accented.substr(0, 7 * 3) + "...")
      << "the accent stays with its letter";
  EXPECT_EQ(cellsOf(U'a'), 1);
  EXPECT_EQ(cellsOf(0x904B), 2);
  EXPECT_EQ(cellsOf(0x301), 0);
}

TEST(FitToCells, CountsCodePointsAndMarksTheCut) {
  const struct {
    std::string in;
    int cells;
    std::string want;
  } cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abc..."},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 6,
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 5, "\xc3\xa9\xc3\xa9..."},
      {"abcdef", 2, ".."},
      {"abcdef", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fitToCells(c.in, c.cells), c.want) << c.in;
}

}  // namespace
}  // namespace tolvarent
