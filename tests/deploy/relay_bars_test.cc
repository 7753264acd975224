// The relay lets through candle requests for the grid's bar sizes and the
// program's limit only: its template spells them out in a pattern, and this
// test holds that pattern to the sweep's table, so the two cannot drift apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/files.h"
#include "tolvarent/sweep/sweep_tables.h"

namespace tolvarent {
namespace {

// The alternatives of the named group `group` in `text`, e.g. {"1m", "3m"}
// for "(?<bar>1m|3m)"; empty when the group is missing or holds a nested
// group, which this reading does not follow.
std::vector<std::string> alternatives(const std::string& text, const std::string& group) {
  const std::string open = "(?<" + group + ">";
  const std::size_t start = text.find(open);
  if (start == std::string::npos) return {};
  const std::size_t from = start + open.size();
  const std::size_t end = text.find(')', from);
  if (end == std::string::npos || text.find('(', from) < end) return {};
  std::vector<std::string> out;
  std::size_t at = from;
  for (std::size_t bar = text.find('|', at); bar < end; bar = text.find('|', at)) {
    out.push_back(text.substr(at, bar - at));
    at = bar + 1;
  }
  out.push_back(text.substr(at, end - at));
  return out;
}

TEST(RelayTemplate, LetsThroughExactlyTheGridsBarCodes) {
  const std::string conf = testing::slurp(TOLVARENT_RELAY_TEMPLATE);
  ASSERT_FALSE(conf.empty()) << "cannot read " << TOLVARENT_RELAY_TEMPLATE;
  std::vector<std::string> got = alternatives(conf, "relay_bar");
  ASSERT_FALSE(got.empty()) << TOLVARENT_RELAY_TEMPLATE
                            << ": no pattern (?<relay_bar>...|...) of plain alternatives";
  std::vector<std::string> want;
  for (const Interval& iv : kIntervals) want.emplace_back(iv.bar);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want) << TOLVARENT_RELAY_TEMPLATE << ": relay_bar";
}

// The one limit it lets through is the program's: a reply to any other
// would replace the sweep's in the archive.
TEST(RelayTemplate, LetsThroughOnlyTheProgramsLimit) {
  const std::string conf = testing::slurp(TOLVARENT_RELAY_TEMPLATE);
  EXPECT_EQ(alternatives(conf, "relay_limit"),
            std::vector<std::string>{std::to_string(kCandleLimit)})
      << TOLVARENT_RELAY_TEMPLATE << ": relay_limit";
}

TEST(RelayTemplate, ReadsTheAlternativesOfOneGroup) {
  const struct {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"x(?<relay_bar>1m|3m|2H)&limit", {"1m", "3m", "2H"}},
      {"(?<relay_bar>1m)", {"1m"}},
      {"(?<relay_inst>A|B)(?<relay_bar>5m|1H)", {"5m", "1H"}},
      {"(?<other>1m|3m)", {}},
      {"(?<relay_bar>1m|(3m|5m))", {}},
      {"(?<relay_bar>1m|3m", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(alternatives(c.text, "relay_bar"), c.want) << c.text;
}

}  // namespace
}  // namespace tolvarent
