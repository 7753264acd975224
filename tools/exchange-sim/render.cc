#include "exchange-sim/render.h"

#include <charconv>
#include <cstdio>
#include <utility>

namespace tolvarent::exchange_sim {
namespace {

std::string successBody(std::string_view dataItems) {
  std::string out = R"({"code":"0","msg":"","data":[)";
  out += dataItems;
  out += "]}";
  return out;
}

void appendMember(std::string& out, std::string_view key, std::string_view value) {
  if (out.back() != '{') out += ',';
  out += jsonString(key);
  out += ':';
  out += jsonString(value);
}

std::string instrumentObject(const ListedInstrument& in) {
  std::string out = "{";
  appendMember(out, "instType", in.instType);
  appendMember(out, "instId", in.instId);
  appendMember(out, "uly", in.uly);
  appendMember(out, "instFamily", in.uly);
  appendMember(out, "settleCcy", in.settleCcy);
  appendMember(out, "ctVal", in.ctVal);
  appendMember(out, "ctValCcy", in.ctValCcy);
  appendMember(out, "ctType", in.ctType);
  appendMember(out, "lotSz", in.lotSz);
  appendMember(out, "tickSz", in.tickSz);
  appendMember(out, "state", in.state);
  out += '}';
  return out;
}

}  // namespace

std::string decimalText(double x) {
  // The longest shortest-fixed text of any double (the smallest subnormal)
  // has 326 characters, so the conversion always fits.
  char buf[400];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::string failureBody(std::string_view code, std::string_view msg) {
  return "{\"code\":" + jsonString(code) + ",\"msg\":" + jsonString(msg) + ",\"data\":[]}";
}

std::string instrumentsBody(std::span<const ListedInstrument> instruments) {
  std::string items;
  for (const ListedInstrument& in : instruments) {
    if (!items.empty()) items += ',';
    items += instrumentObject(in);
  }
  return successBody(items);
}

std::vector<CandleRow> candleRows(std::span<const SimCandle> candles) {
  std::vector<CandleRow> rows;
  rows.reserve(candles.size());
  for (const SimCandle& c : candles) {
    rows.push_back({std::to_string(c.openTime), decimalText(c.open), decimalText(c.high),
                    decimalText(c.low), decimalText(c.close), decimalText(c.volume),
                    decimalText(c.volCcy), decimalText(c.volCcyQuote), c.confirmed ? "1" : "0"});
  }
  return rows;
}

std::string candlesBody(std::span<const CandleRow> rows) {
  std::string items;
  for (const CandleRow& row : rows) {
    if (!items.empty()) items += ',';
    items += '[';
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) items += ',';
      items += jsonString(row[i]);
    }
    items += ']';
  }
  return successBody(items);
}

std::string fundingBody(std::string_view instId, std::span<const FundingRate> rates) {
  std::string items;
  for (const FundingRate& f : rates) {
    if (!items.empty()) items += ',';
    const std::string rate = jsonString(decimalText(f.rate));
    items += "{\"fundingRate\":" + rate +
             ",\"fundingTime\":" + jsonString(std::to_string(f.fundingTime)) +
             ",\"instId\":" + jsonString(instId) +
             ",\"instType\":\"SWAP\",\"method\":\"current_period\",\"realizedRate\":" + rate + "}";
  }
  return successBody(items);
}

}  // namespace tolvarent::exchange_sim
