/*
 * Checks parseFlags against exact results: the options it yields, or the exit status and the whole
 * standard-error text. parsedOk and exitOf split the cases by the outcome expected, and each
 * records a test failure and returns a default value on the other outcome. Every error case
 * expects its message, a newline and then the full help listing from kHelp, which the support
 * helper builds for the same program name.
 */
#include "tolvarent/app/flags.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/help_text.h"

namespace tolvarent {
namespace {

using Args = std::vector<std::string>;

constexpr const char* kProgram = "./bin/tolvarent";

const std::string kHelp = testing::helpText(kProgram);

Options parsedOk(const Args& args) {
  auto result = parseFlags(kProgram, args);
  if (const auto* exit = std::get_if<FlagExit>(&result)) {
    ADD_FAILURE() << "unexpected exit " << exit->status << ":\n" << exit->stderrText;
    // Returning default options lets the loop go on to the field comparisons instead of stopping
    // the test.
    return {};
  }
  return std::get<Options>(result);
}

FlagExit exitOf(const Args& args) {
  auto result = parseFlags(kProgram, args);
  if (!std::holds_alternative<FlagExit>(result)) {
    ADD_FAILURE() << "parsed without exit";
    // The default FlagExit has empty text, so the text expectation that follows also fails.
    return {};
  }
  return std::get<FlagExit>(result);
}

void expectOptions(const Options& got, const Options& want) {
  EXPECT_EQ(got.shard, want.shard);
  EXPECT_EQ(got.shards, want.shards);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.tradesOut, want.tradesOut);
  EXPECT_EQ(got.maxSymbols, want.maxSymbols);
}

TEST(ParseFlags, AcceptedCommandLines) {
  const struct {
    Args args;
    Options want;  // shard, shards, out, tradesOut, maxSymbols
  } cases[] = {
      {{}, {0, 1, "sweep.jsonl", "", 0}},
      {{"-shard=1", "--shards", "3", "-out", "r.jsonl", "--trades-out=t.jsonl", "-max-symbols",
        "5"},
       {1, 3, "r.jsonl", "t.jsonl", 5}},
      // A value may begin with a dash, may contain "=", may be empty.
      {{"-out", "-weird", "-shard", "-2"}, {-2, 1, "-weird", "", 0}},
      {{"-out=a=b"}, {0, 1, "a=b", "", 0}},
      {{"-out=", "-trades-out", ""}, {0, 1, "", "", 0}},
      {{"-shard=1", "--shard", "2"}, {2, 1, "sweep.jsonl", "", 0}},
      // Reading stops at the first non-option, a lone dash, or "--".
      {{"-shard", "1", "rest", "-shard=x"}, {1, 1, "sweep.jsonl", "", 0}},
      {{"-shard=1", "-", "-nope"}, {1, 1, "sweep.jsonl", "", 0}},
      {{"--", "-shard=x"}, {0, 1, "sweep.jsonl", "", 0}},
      {{"-shards=4", "--", "--", "-nope"}, {0, 4, "sweep.jsonl", "", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    expectOptions(parsedOk(c.args), c.want);
  }
}

TEST(ParseFlags, IntegerSyntax) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  const struct {
    const char* in;
    int64_t want;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+5", 5},
      {"-5", -5},
      {"1_000", 1000},
      {"0x1f", 31},
      {"0X1F", 31},
      {"-0x10", -16},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"0B1_01", 5},
      {"017", 15},
      {"0_7", 7},
      {"0x_1f", 31},  // an underscore may follow the base prefix
      {"9223372036854775807", max},
      {"-9223372036854775808", min},
      {"-0x8000000000000000", min},
      {"0b111111111111111111111111111111111111111111111111111111111111111", max},
  };
  for (const auto& c : cases) {
    // Every case goes through the -name=value form of -max-symbols; for example "0B1_01" takes
    // base 2 from its prefix, drops the underscore and gives 5, while "017" is octal through its
    // leading zero and gives 15.
    EXPECT_EQ(parsedOk({std::string("-max-symbols=") + c.in}).maxSymbols, c.want) << c.in;
  }
}

TEST(ParseFlags, InvalidIntegers) {
  const struct {
    const char* in;
    const char* reason;
  } cases[] = {
      {"", "parse error"},
      {"12a", "parse error"},
      {"1.5", "parse error"},
      {" 1", "parse error"},
      {"+", "parse error"},
      {"--1", "parse error"},
      {"1__0", "parse error"},
      {"_1", "parse error"},
      {"1_", "parse error"},
      {"0x", "parse error"},
      {"0x_", "parse error"},
      {"0x1_", "parse error"},
      {"08", "parse error"},
      {"0b2", "parse error"},
      {"0o8", "parse error"},
      // Not a number at all, so not out of range either.
      {"99999999999999999999a", "parse error"},
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"99999999999999999999", "value out of range"},
      {"0x1_0000_0000_0000_0000", "value out of range"},
      {"01000000000000000000000", "value out of range"},
  };
  for (const auto& c : cases) {
    // Each bad value is a separate argument after -shards; "01000000000000000000000" is octal 8^21
    // = 2^63, one past the largest int64, hence out of range, while "08" is a parse error because
    // the leading zero makes 8 no octal digit.
    FlagExit e = exitOf({"-shards", c.in});
    EXPECT_EQ(e.status, 2) << c.in;
    EXPECT_EQ(e.stderrText, std::string("invalid value \"") + c.in +
                                "\" for flag -shards: " + c.reason + "\n" + kHelp);
  }
}

TEST(ParseFlags, ErrorMessagesFollowedByHelp) {
  const struct {
    Args args;
    const char* message;
  } cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=3"}, "flag provided but not defined: -nope"},
      {{"-Out=x"}, "flag provided but not defined: -Out"},
      {{"-shard=1", "-out"}, "flag needs an argument: -out"},
      {{"--shards"}, "flag needs an argument: -shards"},
      {{"---out=x"}, "bad flag syntax: ---out=x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      // The first error ends reading, even before a help request.
      {{"-nope", "-h"}, "flag provided but not defined: -nope"},
      {{"-shard=x", "-help"}, "invalid value \"x\" for flag -shard: parse error"},
  };
  // "---out=x" leaves a name that starts with a dash and "-=x" leaves an empty name, so both are
  // bad syntax; names match case-sensitively, so "-Out" is unknown.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The message shows a single dash and the bare name even when the flag had two dashes or a
    // value, as "--nope=3" shows.
    FlagExit e = exitOf(c.args);
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.stderrText, std::string(c.message) + "\n" + kHelp);
  }
}

TEST(ParseFlags, HelpRequests) {
  // "-h=1" still asks for help because the value is split off before the name is looked up;
  // options before the help request are parsed, but the ones after it are never read.
  const Args cases[] = {
      {"-h"}, {"-help"}, {"--h"}, {"--help"}, {"-h=1"}, {"-shard=3", "-help", "-nope"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    FlagExit e = exitOf(args);
    EXPECT_EQ(e.status, 0);
    // After a help request the text is the listing alone, with no message line before it.
    EXPECT_EQ(e.stderrText, kHelp);
  }
}

TEST(ParseFlags, HelpNamesTheProgramAsTyped) {
  auto result = parseFlags("tolvarent", {"--help"});
  ASSERT_TRUE(std::holds_alternative<FlagExit>(result));
  // The listing starts with -max-symbols because the flags are listed in byte order of their
  // names.
  EXPECT_TRUE(
      std::get<FlagExit>(result).stderrText.starts_with("Usage of tolvarent:\n  -max-symbols"));
}

// The rejected value is shown quoted so that hidden characters are visible.
TEST(ParseFlags, RejectedValueIsQuoted) {
  const struct {
    const char* value;
    const char* quoted;
  } cases[] = {
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x01\x1f\x7f", R"("\x01\x1f\x7f")"},
      {"é日本😀", "\"é日本😀\""},
      {"\xff", R"("\xff")"},
      {"1\xe2\x82", R"("1\xe2\x82")"},          // truncated character
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},    // surrogate
      {"\xc2\x85", R"("\u0085")"},              // C1 control
      {"1\xc2\xa0", R"("1\u00a0")"},            // no-break space
      {"\xe2\x80\xae", R"("\u202e")"},          // right-to-left override
      {"\xef\xbb\xbf", R"("\ufeff")"},          // byte order mark
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xf4\x8f\xbf\xbd", R"("\U0010fffd")"},  // private use
  };
  for (const auto& c : cases) {
    // None of these values is a number, so each refusal ends in "parse error".
    FlagExit e = exitOf({"-shard", c.value});
    EXPECT_EQ(e.stderrText,
              std::string("invalid value ") + c.quoted + " for flag -shard: parse error\n" + kHelp);
  }
}

}  // namespace
}  // namespace tolvarent
