/*
 * Tests decodeJSON against both reply records. Each decode starts from a record that already holds
 * an earlier reply, so kept, replaced and emptied fields can be told apart. Success cases compare
 * the whole resulting record. Failure cases compare the exact error text and then check that the
 * record still equals its starting value. Instrument replies cover merging, nulls, duplicates,
 * trailing input, escapes, stray bytes and syntax errors with offsets; candle replies cover rows
 * of strings, per-cell type errors and the nesting cap.
 */
#include "tolvarent/exchange/json_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "support/printers.h"

namespace tolvarent {
namespace {

// Every case decodes into a record that already holds an earlier reply.
const InstrumentResp kEarlier{"51000", "earlier", {{"OLD-USDT-SWAP", "live", "USDT", "linear"}}};

// One success case: a label printed on failure, the reply body, and the whole record expected
// after decoding into a copy of kEarlier.
struct InstrumentCase {
  std::string name;
  std::string body;
  InstrumentResp want;
};

TEST(DecodeInstruments, FillsOnlyWhatTheBodyCarries) {
  const Instrument btc{"BTC-USDT-SWAP", "live", "USDT", "linear"};
  // The expected records show the merge rules. A key the body lacks keeps kEarlier's value (code
  // stays "51000", msg stays "earlier"). A data key replaces the whole list. An instrument's own
  // missing keys start empty rather than inheriting from the old list. A null element yields a
  // default Instrument. Nothing after the first complete value, markup included, is parsed.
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
      {"byte order mark skipped", "\xef\xbb\xbf{\"code\":\"0\"}", {"0", "earlier", kEarlier.Data}},
      {"escaped keys and strings",
       R"({"c\u006fde":"\u0030","msg":"tab\there \ud83d\ude00 \u00e9"})",
       {"0", "tab\there \U0001F600 \u00e9", kEarlier.Data}},
      {"long string with escapes",
       "{\"msg\":\"" + std::string(5000, 'x') + "\\n" + std::string(5000, 'y') + "\"}",
       {"51000", std::string(5000, 'x') + "\n" + std::string(5000, 'y'), kEarlier.Data}},
  };
  for (const InstrumentCase& c : cases) {
    InstrumentResp got = kEarlier;
    const Result<void> r = decodeJSON(c.body, got);
    // error() is read only when r holds an error, since a success has no error to give.
    EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error().text);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

struct FailureCase {
  std::string body;
  std::string error;
};

// Type mismatches in fields the record reads, including the top level itself, where an array, a
// string or a number fails at path "$".
TEST(DecodeInstruments, WrongTypesFailAndChangeNothing) {
  const FailureCase cases[] = {
      {R"({"code":0})", "wrong type at $.code: expected string, got number"},
      {R"({"code":"0","msg":false})", "wrong type at $.msg: expected string, got boolean"},
      {R"({"code":["0"]})", "wrong type at $.code: expected string, got array"},
      {R"({"code":{}})", "wrong type at $.code: expected string, got object"},
      {R"({"data":{}})", "wrong type at $.data: expected array, got object"},
      {R"({"data":"none"})", "wrong type at $.data: expected array, got string"},
      {R"({"code":"0","data":[{"instId":"A"},7]})",
       "wrong type at $.data[1]: expected object, got number"},
      {R"({"data":[["BTC-USDT-SWAP"]]})", "wrong type at $.data[0]: expected object, got array"},
      {R"({"data":[{"state":"live"},{"instId":1.5}]})",
       "wrong type at $.data[1].instId: expected string, got number"},
      {R"(["code","0"])", "wrong type at $: expected object, got array"},
      {R"("0")", "wrong type at $: expected object, got string"},
      {"0", "wrong type at $: expected object, got number"},
  };
  for (const FailureCase& c : cases) {
    InstrumentResp got = kEarlier;
    const Result<void> r = decodeJSON(c.body, got);
    // ASSERT rather than EXPECT: on an unexpected success it ends the test before r.error() is
    // read from a result that has no error.
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().text, c.error) << c.body;
    // No partial write: in the case failing at $.data[1], "code":"0" and data[0] were already
    // read, yet got must still equal kEarlier.
    EXPECT_EQ(got, kEarlier) << c.body;
  }
}

TEST(DecodeInstruments, InvalidJsonFailsNamingWhatAndWhereAndChangesNothing) {
  // Offsets are byte positions from 0. In {"code":"0",} the closing brace sits at 12, right after
  // the comma at 11. A body that ends inside a literal, like "nul", reports end of input, while a
  // wrong letter such as the L in nulL is named together with the literal it broke.
  const FailureCase cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {R"({"code":"0","msg":"ok","data":[{"instId":"A"})", "unexpected end of JSON input"},
      {R"({"code":"0","msg":"cut)", "unexpected end of JSON input"},
      {"nul", "unexpected end of JSON input"},
      {"<html><body>502 Bad Gateway</body></html>",
       "invalid character '<' looking for beginning of value"},
      {"\n  Bad Gateway", "invalid character 'B' looking for beginning of value"},
      {"\xff{}", "invalid character '\\xFF' looking for beginning of value"},
      {R"({"code":"0",})", "invalid character '}' at offset 12"},
      {R"({'code':'0'})", "invalid character ''' at offset 1"},
      {R"({"code" "0"})", "invalid character '\"' at offset 8"},
      {R"({"code":"0\x"})", "invalid character 'x' at offset 11"},
      {"{\"code\":\"a\x01\"}", "invalid character '\\x01' at offset 10"},
      {R"({"data":[tru])", "invalid character ']' in literal true at offset 12"},
      {R"({"data":[nulL]})", "invalid character 'L' in literal null at offset 12"},
      {R"({"x":1e99999999999})", "number out of range at offset 16"},
  };
  for (const FailureCase& c : cases) {
    InstrumentResp got = kEarlier;
    const Result<void> r = decodeJSON(c.body, got);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().text, c.error) << c.body;
    EXPECT_EQ(got, kEarlier) << c.body;
  }
}

// Each byte that does not begin a well-formed UTF-8 sequence stands for one
// U+FFFD, as in the JSON writer; a stray byte no longer fails the reply.
TEST(DecodeInstruments, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // The UTF-8 encoding of U+FFFD, the replacement each stray byte becomes.
  const std::string r = "\xef\xbf\xbd";
  InstrumentResp got = kEarlier;
  ASSERT_TRUE(
      decodeJSON("{\"code\":\"5\xff\",\"msg\":\"a \xff\xfe b \xe2\x82 c \xed\xa0\x80 d\","
                 "\"data\":[{\"instId\":\"X\xc0\xaf\\u00e9\",\"state\":\"\xe2\x82\xac\"}],"
                 "\"\xf5junk\":\"\xf8\"}",
                 got));
  EXPECT_EQ(got, (InstrumentResp{"5" + r,
                                 "a " + r + r + " b " + r + r + " c " + r + r + r + " d",
                                 {{"X" + r + r + "\xc3\xa9", "\xe2\x82\xac", "", ""}}}));
}

// A wrong type under a key the record lacks is skipped, not reported: ts is a number and lever an
// object holding a list, yet the decode succeeds, and from an empty record the instrument's other
// fields stay empty.
TEST(DecodeInstruments, WrongTypeUnderAnUnknownKeyIsIgnored) {
  InstrumentResp got;
  ASSERT_TRUE(decodeJSON(
      R"({"code":"0","ts":1700000000000,"data":[{"instId":"A","lever":{"max":[1,2]}}]})", got));
  EXPECT_EQ(got, (InstrumentResp{"0", "", {{"A", "", "", ""}}}));
}

// Earlier candle reply with one six-cell row; rows are plain lists of strings of any length.
const CandleResp kEarlierCandles{"50011", "busy", {{"1", "2", "3", "4", "5", "6"}}};

TEST(DecodeCandles, ReadsRowsOfStrings) {
  struct Case {
    std::string name;
    std::string body;
    CandleResp want;
  };
  // Rows keep as many cells as they were sent (nine, six, one or none). A null row becomes an
  // empty row and a null cell an empty string. A body without data keeps the earlier rows.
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

// One non-string cell anywhere fails the whole reply, with a path naming row and column, such as
// $.data[1][1] for the number 2 in the second row, even though the first row was complete.
TEST(DecodeCandles, AnyWrongTypeInARowFailsTheWholeReply) {
  const FailureCase cases[] = {
      {R"({"code":"0","data":[["1","2","3","4","5","6"],["1",2,"3","4","5","6"]]})",
       "wrong type at $.data[1][1]: expected string, got number"},
      {R"({"code":"0","data":[["1","2","3","4","5",true]]})",
       "wrong type at $.data[0][5]: expected string, got boolean"},
      {R"({"code":"0","data":[["1","2","3","4","5","6",["nested"]]]})",
       "wrong type at $.data[0][6]: expected string, got array"},
      {R"({"code":"0","data":[{"ts":"1"}]})",
       "wrong type at $.data[0]: expected array, got object"},
      {R"({"code":"0","data":["1","2"]})", "wrong type at $.data[0]: expected array, got string"},
      {R"({"code":"0","data":{"0":["1"]}})", "wrong type at $.data: expected array, got object"},
  };
  for (const FailureCase& c : cases) {
    CandleResp got = kEarlierCandles;
    const Result<void> r = decodeJSON(c.body, got);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().text, c.error) << c.body;
    EXPECT_EQ(got, kEarlierCandles) << c.body;
  }
}

// Nesting counts at any depth, ignored keys included, so a reply of nothing
// but brackets stops at the cap instead of costing memory per level.
TEST(DecodeCandles, NestingIsCappedEvenUnderAnUnknownKey) {
  // Returns `levels` opening brackets followed by as many closing ones, nesting arrays `levels`
  // deep.
  const auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  const std::string head = R"({"code":"0","junk":)";
  CandleResp got;
  // The enclosing object counts as one level, so 63 arrays inside it make exactly 64 and are
  // accepted.
  ASSERT_TRUE(decodeJSON(head + nested(kMaxJsonDepth - 1) + "}", got));
  EXPECT_EQ(got.Code, "0");

  got = kEarlierCandles;
  // One level too many and ten million both fail at the same offset, so reading stops at the first
  // bracket past the cap rather than at the end of the body.
  for (const std::size_t levels : {kMaxJsonDepth, std::size_t{10'000'000}}) {
    const Result<void> r = decodeJSON(head + nested(levels) + "}", got);
    ASSERT_FALSE(r.has_value());
    // head is 19 bytes, so the 64th bracket sits at offset 19 + 63 = 82, where opening it would
    // make level 65.
    EXPECT_EQ(r.error().text, "JSON nested deeper than 64 levels at offset " +
                                  std::to_string(head.size() + kMaxJsonDepth - 1));
    // Although "code":"0" was read before the failure, got keeps the earlier "50011".
    EXPECT_EQ(got, kEarlierCandles);
  }
}

}  // namespace
}  // namespace tolvarent
