/*
 * Checks decodeJSON for both record types against the contract in json_decode.h. Each table test
 * starts from a record that already holds an earlier reply (kEarlier or kEarlierCandles), so each
 * case shows which fields a body sets, which it leaves alone, and that a failing read leaves the
 * record untouched. Successful cases compare the whole record. Failing cases compare the exact
 * error text, or only the parser's prefix where the text comes from the parser. Two single tests
 * pin the full message for an empty body and check that a very deep value under an unknown key is
 * skipped.
 */
#include "tolvarent/exchange/json_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "support/printers.h"

namespace tolvarent {
namespace {

// Every case decodes into a record that already holds an earlier reply.
const InstrumentResp kEarlier{"51000", "earlier", {{"OLD-USDT-SWAP", "live", "USDT", "linear"}}};

// One success case: a label printed on mismatch, the reply body, and the whole record expected
// after decoding into a copy of kEarlier.
struct InstrumentCase {
  std::string name;
  std::string body;
  InstrumentResp want;
};

TEST(DecodeInstruments, FillsOnlyWhatTheBodyCarries) {
  const Instrument btc{"BTC-USDT-SWAP", "live", "USDT", "linear"};
  const InstrumentCase cases[] = {
      {"whole envelope",
       R"({"code":"0","msg":"","data":[{"instId":"BTC-USDT-SWAP","state":"live","settleCcy":"USDT","ctType":"linear"}]})",
       {"0", "", {btc}}},
      {"text kept exactly",
       R"({"code":"0","data":[{"instId":"eth-usdt-swap","state":"Live ","settleCcy":"usdt","ctType":"\u00e9\n"}]})",
       {"0", "earlier", {{"eth-usdt-swap", "Live ", "usdt", "\u00e9\n"}}}},
      {"unknown keys at every depth",
       R"({"extra":{"code":"1","data":[1,{"x":null}]},"code":"0","data":[{"uly":"BTC-USDT","instId":"BTC-USDT-SWAP","lever":5,"state":"live","settleCcy":"USDT","ctType":"linear","nest":[[{"instId":"no"}]]}],"more":[true,false,1.5e3]})",
       {"0", "earlier", {btc}}},
      {"missing keys leave fields", R"({"msg":"later"})", {"51000", "later", kEarlier.Data}},
      {"missing instrument keys stay empty",
       R"({"data":[{"instId":"A"}]})",
       {"51000", "earlier", {{"A", "", "", ""}}}},
      {"empty object changes nothing", "{}", kEarlier},
      {"null strings stay, null list empties",
       R"({"code":null,"msg":null,"data":null})",
       {"51000", "earlier", {}}},
      {"null elements and fields",
       R"({"data":[null,{"instId":null,"state":"live"}]})",
       {"51000", "earlier", {{}, {"", "live", "", ""}}}},
      {"top-level null changes nothing", "null", kEarlier},
      {"empty data", R"({"code":"0","data":[]})", {"0", "earlier", {}}},
      {"later duplicate key wins", R"({"code":"1","code":"0"})", {"0", "earlier", kEarlier.Data}},
      {"only the first value is read",
       R"({"code":"0"} {"code":"1"} trailing <garbage>)",
       {"0", "earlier", kEarlier.Data}},
      {"blanks around", " \n\t{\"code\":\"0\"}\n", {"0", "earlier", kEarlier.Data}},
  };
  // Each case copies kEarlier afresh, so no case sees what an earlier case decoded. EXPECT rather
  // than ASSERT lets the record still be compared when the read fails, and the case name leads
  // every message.
  for (const InstrumentCase& c : cases) {
    InstrumentResp got = kEarlier;
    const Result<void> r = decodeJSON(c.body, got);
    EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error().text);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

struct FailureCase {
  std::string body;
  std::string error;  // exact text, or the start of the parser's message
};

// Every body here is valid JSON that the record cannot hold. The error path uses $ for the root,
// .key for members and [i] for elements; for example, the body with instId 1.5 in its second
// instrument points at $.data[1].instId.
TEST(DecodeInstruments, WrongTypesFailAndChangeNothing) {
  const FailureCase cases[] = {
      {R"({"code":0})", "json: expected string, found number at $.code"},
      {R"({"code":"0","msg":false})", "json: expected string, found boolean at $.msg"},
      {R"({"code":["0"]})", "json: expected string, found array at $.code"},
      {R"({"code":{}})", "json: expected string, found object at $.code"},
      {R"({"data":{}})", "json: expected array, found object at $.data"},
      {R"({"data":"none"})", "json: expected array, found string at $.data"},
      {R"({"code":"0","data":[{"instId":"A"},7]})",
       "json: expected object, found number at $.data[1]"},
      {R"({"data":[["BTC-USDT-SWAP"]]})", "json: expected object, found array at $.data[0]"},
      {R"({"data":[{"state":"live"},{"instId":1.5}]})",
       "json: expected string, found number at $.data[1].instId"},
      {R"(["code","0"])", "json: expected object, found array at $"},
      {R"("0")", "json: expected object, found string at $"},
      {"0", "json: expected object, found number at $"},
  };
  for (const FailureCase& c : cases) {
    InstrumentResp got = kEarlier;
    const Result<void> r = decodeJSON(c.body, got);
    // ASSERT ends the whole test here, so r.error() below is never read from a successful result.
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().text, c.error) << c.body;
    EXPECT_EQ(got, kEarlier) << c.body;
  }
}

// Bodies that are not JSON at all: empty, blank, HTML, cut off, a trailing comma, single quotes, a
// bad escape, a non-UTF-8 byte and a truncated literal. Only the parser's message prefix is
// checked, because the position text after it differs from body to body.
TEST(DecodeInstruments, InvalidJsonFailsWithTheParsersMessageAndChangesNothing) {
  const std::string cases[] = {
      "",
      "   ",
      "<html><body>502 Bad Gateway</body></html>",
      R"({"code":"0","msg":"ok","data":[{"instId":"A"})",  // cut off
      R"({"code":"0",})",
      R"({'code':'0'})",
      R"({"code":"0\x"})",
      "{\"code\":\"\xff\"}",  // not UTF-8
      "nul",
  };
  for (const std::string& body : cases) {
    InstrumentResp got = kEarlier;
    const Result<void> r = decodeJSON(body, got);
    ASSERT_FALSE(r.has_value()) << body;
    EXPECT_TRUE(r.error().text.starts_with("[json.exception.parse_error.101] parse error at "))
        << r.error().text;
    EXPECT_EQ(got, kEarlier) << body;
  }
}

TEST(DecodeInstruments, EmptyBodyNamesTheEndOfInput) {
  InstrumentResp got;
  const Result<void> r = decodeJSON("", got);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text,
            "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
            "parsing value - unexpected end of input; expected '[', '{', or a literal");
}

// A key the record lacks is skipped whatever its type. A number under ts or an object under lever
// is therefore no error, although the same types under a known key would fail.
TEST(DecodeInstruments, WrongTypeUnderAnUnknownKeyIsIgnored) {
  InstrumentResp got;
  ASSERT_TRUE(decodeJSON(
      R"({"code":"0","ts":1700000000000,"data":[{"instId":"A","lever":{"max":[1,2]}}]})", got));
  EXPECT_EQ(got, (InstrumentResp{"0", "", {{"A", "", "", ""}}}));
}

// Holds one earlier six-field row, so the cases can show that new rows replace the old ones as a
// whole instead of being merged.
const CandleResp kEarlierCandles{"50011", "busy", {{"1", "2", "3", "4", "5", "6"}}};

TEST(DecodeCandles, ReadsRowsOfStrings) {
  struct Case {
    std::string name;
    std::string body;
    CandleResp want;
  };
  // Rows may hold any number of strings, more or fewer than six. A null row becomes an empty row
  // and a null element becomes an empty string.
  const Case cases[] = {
      {"rows replace earlier rows",
       R"({"code":"0","msg":"","data":[["1700000000000","1.5","2","1","1.75","100","x","y","1"],["1699999940000","1","1","1","1","0"]]})",
       {"0",
        "",
        {{"1700000000000", "1.5", "2", "1", "1.75", "100", "x", "y", "1"},
         {"1699999940000", "1", "1", "1", "1", "0"}}}},
      {"no data keeps earlier rows", R"({"code":"0"})", {"0", "busy", kEarlierCandles.Data}},
      {"null row and null element",
       R"({"data":[null,["1",null,"3"]]})",
       {"50011", "busy", {{}, {"1", "", "3"}}}},
      {"short and empty rows", R"({"data":[[],["1"]]})", {"50011", "busy", {{}, {"1"}}}},
  };
  for (const Case& c : cases) {
    CandleResp got = kEarlierCandles;
    const Result<void> r = decodeJSON(c.body, got);
    EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error().text);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// One bad element anywhere fails the read and keeps every earlier row, even when the rows before
// it are well formed.
TEST(DecodeCandles, AnyWrongTypeInARowFailsTheWholeReply) {
  const FailureCase cases[] = {
      {R"({"code":"0","data":[["1","2","3","4","5","6"],["1",2,"3","4","5","6"]]})",
       "json: expected string, found number at $.data[1][1]"},
      {R"({"code":"0","data":[["1","2","3","4","5",true]]})",
       "json: expected string, found boolean at $.data[0][5]"},
      {R"({"code":"0","data":[["1","2","3","4","5","6",["nested"]]]})",
       "json: expected string, found array at $.data[0][6]"},
      {R"({"code":"0","data":[{"ts":"1"}]})", "json: expected array, found object at $.data[0]"},
      {R"({"code":"0","data":["1","2"]})", "json: expected array, found string at $.data[0]"},
      {R"({"code":"0","data":{"0":["1"]}})", "json: expected array, found object at $.data"},
  };
  for (const FailureCase& c : cases) {
    CandleResp got = kEarlierCandles;
    const Result<void> r = decodeJSON(c.body, got);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().text, c.error) << c.body;
    EXPECT_EQ(got, kEarlierCandles) << c.body;
  }
}

TEST(DecodeCandles, DeepNestingUnderAnUnknownKeyIsSkipped) {
  // Builds 100000 nested arrays under the junk key. The read must still succeed and set Code, so
  // skipping an unknown value has to cope with this depth.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  CandleResp got;
  ASSERT_TRUE(decodeJSON(R"({"code":"0","junk":)" + deep + "}", got));
  EXPECT_EQ(got.Code, "0");
}

}  // namespace
}  // namespace tolvarent
