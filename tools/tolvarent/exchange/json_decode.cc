#include "tolvarent/exchange/json_decode.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvarent {
namespace {

using Json = nlohmann::json;

// Where in the envelope a JSON value lands.
enum class Place {
  kIgnored,   // under a key the record lacks
  kEnvelope,  // the top-level object
  kText,      // a string field
  kData,      // the "data" list
  kItem,      // one element of "data"
  kRowText,   // one string of a candle row
};

struct Target {
  Place place;
  std::string* text = nullptr;  // the field, for kText
  bool* seen = nullptr;         // marks an envelope field as set, for kText
};

// An open object or array.
struct Frame {
  Place place;
  bool isArray;
  std::string key;        // the last key read, in an object
  std::size_t count = 0;  // values begun so far, in an array
};

std::string* instrumentField(Instrument& item, const std::string& key) {
  if (key == "instId") return &item.InstID;
  if (key == "state") return &item.State;
  if (key == "settleCcy") return &item.SettleCcy;
  if (key == "ctType") return &item.CtType;
  return nullptr;
}

// Reads into a fresh record and notes which envelope fields the body set, so
// that only a body read to its end changes the caller's record.
template <class Envelope>
class EnvelopeReader final : public nlohmann::json_sax<Json> {
  using Item = typename decltype(Envelope::Data)::value_type;
  static constexpr bool kRowItems = std::is_same_v<Item, std::vector<std::string>>;

 public:
  Result<void> read(std::string_view body, Envelope& dst) {
    const char* begin = body.data();
    if (!Json::sax_parse(begin, begin + body.size(), this, Json::input_format_t::json,
                         /*strict=*/false)) {
      return fail(std::move(error_));
    }
    if (seenCode_) dst.Code = std::move(patch_.Code);
    if (seenMsg_) dst.Msg = std::move(patch_.Msg);
    if (seenData_) dst.Data = std::move(patch_.Data);
    return {};
  }

  bool null() override {
    switch (next().place) {
      case Place::kData:
        patch_.Data.clear();
        seenData_ = true;
        return true;
      case Place::kItem:
        patch_.Data.emplace_back();
        return true;
      case Place::kRowText:
        appendToRow({});
        return true;
      default:  // a string field, the envelope or an ignored value stays as it was
        return true;
    }
  }

  bool string(string_t& s) override {
    Target t = next();
    switch (t.place) {
      case Place::kIgnored:
        return true;
      case Place::kText:
        *t.text = std::move(s);
        if (t.seen) *t.seen = true;
        return true;
      case Place::kRowText:
        appendToRow(std::move(s));
        return true;
      default:
        return mismatch("string", t);
    }
  }

  bool boolean(bool) override { return scalar("boolean"); }
  bool number_integer(number_integer_t) override { return scalar("number"); }
  bool number_unsigned(number_unsigned_t) override { return scalar("number"); }
  bool number_float(number_float_t, const string_t&) override { return scalar("number"); }
  bool binary(binary_t&) override { return scalar("binary"); }

  bool start_object(std::size_t) override {
    Target t = next();
    if (t.place == Place::kItem && !kRowItems) {
      patch_.Data.emplace_back();
    } else if (t.place != Place::kEnvelope && t.place != Place::kIgnored) {
      return mismatch("object", t);
    }
    open_.push_back({t.place, false, {}});
    return true;
  }

  bool start_array(std::size_t) override {
    Target t = next();
    if (t.place == Place::kData) {
      patch_.Data.clear();
      seenData_ = true;
    } else if (t.place == Place::kItem && kRowItems) {
      patch_.Data.emplace_back();
    } else if (t.place != Place::kIgnored) {
      return mismatch("array", t);
    }
    open_.push_back({t.place, true, {}});
    return true;
  }

  bool key(string_t& k) override {
    open_.back().key = std::move(k);
    return true;
  }

  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

 private:
  // Where the value that begins now goes, judged by the innermost open
  // container (and its last key).
  Target next() {
    if (open_.empty()) return {Place::kEnvelope};
    Frame& f = open_.back();
    if (f.isArray) ++f.count;
    switch (f.place) {
      case Place::kEnvelope:
        if (f.key == "code") return {Place::kText, &patch_.Code, &seenCode_};
        if (f.key == "msg") return {Place::kText, &patch_.Msg, &seenMsg_};
        if (f.key == "data") return {Place::kData};
        return {Place::kIgnored};
      case Place::kData:
        return {Place::kItem};
      case Place::kItem:
        if constexpr (kRowItems) {
          return {Place::kRowText};
        } else {
          std::string* field = instrumentField(patch_.Data.back(), f.key);
          return field ? Target{Place::kText, field} : Target{Place::kIgnored};
        }
      default:
        return {Place::kIgnored};
    }
  }

  void appendToRow(std::string s) {
    if constexpr (kRowItems) patch_.Data.back().push_back(std::move(s));
  }

  bool scalar(const char* found) {
    Target t = next();
    return t.place == Place::kIgnored || mismatch(found, t);
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  bool mismatch(const char* found, const Target& t) {
    error_ =
        std::string("json: expected ") + expected(t.place) + ", found " + found + " at " + path();
    return false;
  }

  static const char* expected(Place p) {
    switch (p) {
      case Place::kEnvelope:
        return "object";
      case Place::kData:
        return "array";
      case Place::kItem:
        return kRowItems ? "array" : "object";
      default:
        return "string";
    }
  }

  // The location of the value being read, e.g. $.data[3][1].
  std::string path() const {
    std::string p = "$";
    for (const Frame& f : open_) {
      p += f.isArray ? "[" + std::to_string(f.count - 1) + "]" : "." + f.key;
    }
    return p;
  }

  Envelope patch_;
  bool seenCode_ = false;
  bool seenMsg_ = false;
  bool seenData_ = false;
  std::vector<Frame> open_;
  std::string error_;
};

}  // namespace

Result<void> decodeJSON(std::string_view body, InstrumentResp& dst) {
  return EnvelopeReader<InstrumentResp>().read(body, dst);
}

Result<void> decodeJSON(std::string_view body, CandleResp& dst) {
  return EnvelopeReader<CandleResp>().read(body, dst);
}

}  // namespace tolvarent
