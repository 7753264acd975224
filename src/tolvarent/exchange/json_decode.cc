#include "tolvarent/exchange/json_decode.h"

#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tolvarent/common/utf8.h"

namespace tolvarent {
namespace {

namespace bj = boost::json;
using bj::error_code;
using Text = bj::string_view;

// Where a JSON value lands.
enum class Place {
  kIgnored,   // under a key the record lacks, at any depth
  kEnvelope,  // the top-level object
  kText,      // a string field
  kData,      // the "data" list
  kItem,      // one element of "data"
  kRowText,   // one string of a candle row
};

enum class Key : std::uint8_t { kNone, kCode, kMsg, kData, kInstID, kState, kSettleCcy, kCtType };

struct Target {
  Place place;
  std::string* text = nullptr;  // the field, for kText
  bool* seen = nullptr;         // marks an envelope field as set, for kText
};

// An open object or array of the record: the envelope, "data" and one item.
struct Frame {
  Place place;
  bool isArray;
  Key key = Key::kNone;   // the last key read, in an object
  std::size_t count = 0;  // values begun so far, in an array
};

// Every key a record reads: its name, whether it belongs to the envelope or
// to an instrument, and the instrument's field it fills.
struct KeyEntry {
  Key key;
  std::string_view name;
  bool inEnvelope;
  std::string Instrument::*field;
};

constexpr std::array<KeyEntry, 7> kKeys{{
    {Key::kCode, "code", true, nullptr},
    {Key::kMsg, "msg", true, nullptr},
    {Key::kData, "data", true, nullptr},
    {Key::kInstID, "instId", false, &Instrument::InstID},
    {Key::kState, "state", false, &Instrument::State},
    {Key::kSettleCcy, "settleCcy", false, &Instrument::SettleCcy},
    {Key::kCtType, "ctType", false, &Instrument::CtType},
}};

const KeyEntry* findKey(Key k) {
  for (const KeyEntry& e : kKeys) {
    if (e.key == k) return &e;
  }
  return nullptr;
}

std::string_view keyName(Key k) {
  const KeyEntry* e = findKey(k);
  return e ? e->name : std::string_view();
}

// The key `name` in the envelope (or in an instrument); kNone for any other.
Key keyNamed(std::string_view name, bool inEnvelope) {
  for (const KeyEntry& e : kKeys) {
    if (e.inEnvelope == inEnvelope && e.name == name) return e.key;
  }
  return Key::kNone;
}

std::string* instrumentField(Instrument& item, Key key) {
  const KeyEntry* e = findKey(key);
  return e && e->field ? &(item.*(e->field)) : nullptr;
}

// Boost.JSON's event handler. It fills a fresh record and notes which
// envelope fields the body set, so that only a body read to its end changes
// the caller's record. Values under ignored keys are only counted, so hostile
// nesting there costs no memory.
template <class Envelope>
class Handler {
  using Item = typename decltype(Envelope::Data)::value_type;
  static constexpr bool kRowItems = std::is_same_v<Item, std::vector<std::string>>;
  static constexpr std::size_t kRowCapacity = 9;

 public:
  // A body of ASCII only needs no UTF-8 repair; one pass over it is cheaper
  // than a look at every string.
  explicit Handler(bool asciiBody) : asciiBody_(asciiBody) {}

  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_comment_part(Text, error_code&) { return true; }
  bool on_comment(Text, error_code&) { return true; }
  bool on_number_part(Text, error_code&) { return true; }

  bool on_object_begin(error_code& ec) {
    const Target t = next();
    if (t.place == Place::kIgnored) return enterIgnored();
    if (t.place == Place::kItem && !kRowItems) {
      patch_.Data.emplace_back();
    } else if (t.place != Place::kEnvelope) {
      return mismatch("object", t, ec);
    }
    frames_[depth_++] = {t.place, false};
    return true;
  }

  bool on_array_begin(error_code& ec) {
    const Target t = next();
    if (t.place == Place::kIgnored) return enterIgnored();
    if (t.place == Place::kData) {
      patch_.Data.clear();
      seenData_ = true;
    } else if (t.place == Place::kItem && kRowItems) {
      startRow();
    } else {
      return mismatch("array", t, ec);
    }
    frames_[depth_++] = {t.place, true};
    return true;
  }

  bool on_object_end(std::size_t, error_code&) { return close(); }

  bool on_array_end(std::size_t, error_code&) { return close(); }

  bool on_key_part(Text s, std::size_t, error_code&) {
    if (readsKeys()) partial_.append(s.data(), s.size());
    return true;
  }

  bool on_key(Text s, std::size_t, error_code&) {
    if (!readsKeys()) return true;
    std::string_view key(s.data(), s.size());
    if (!partial_.empty()) key = partial_.append(key);
    Frame& f = frames_[depth_ - 1];
    f.key = keyNamed(key, f.place == Place::kEnvelope);
    partial_.clear();
    return true;
  }

  bool on_string_part(Text s, std::size_t, error_code& ec) {
    if (!inString_) {
      inString_ = true;
      stringTarget_ = next();
      if (!keepsString(stringTarget_.place))
        return stringTarget_.place == Place::kIgnored || mismatch("string", stringTarget_, ec);
    }
    if (keepsString(stringTarget_.place)) partial_.append(s.data(), s.size());
    return true;
  }

  bool on_string(Text s, std::size_t, error_code& ec) {
    const Target t = inString_ ? stringTarget_ : next();
    inString_ = false;
    if (t.place == Place::kIgnored) return true;
    if (!keepsString(t.place)) return mismatch("string", t, ec);
    std::string_view value(s.data(), s.size());
    if (!partial_.empty()) value = partial_.append(value);
    if (t.place == Place::kRowText) {
      // The common case builds the string in place, with no copy to move.
      if (asciiBody_ || isWellFormedUtf8(value)) {
        appendToRow(value);
      } else {
        appendToRow(repairUtf8(value));
      }
    } else {
      *t.text = asciiBody_ ? std::string(value) : repairUtf8(value);
      if (t.seen) *t.seen = true;
    }
    partial_.clear();
    return true;
  }

  bool on_int64(std::int64_t, Text, error_code& ec) { return scalar("number", ec); }
  bool on_uint64(std::uint64_t, Text, error_code& ec) { return scalar("number", ec); }
  bool on_double(double, Text, error_code& ec) { return scalar("number", ec); }
  bool on_bool(bool, error_code& ec) { return scalar("boolean", ec); }

  bool on_null(error_code&) {
    const Target t = next();
    switch (t.place) {
      case Place::kData:
        patch_.Data.clear();
        seenData_ = true;
        break;
      case Place::kItem:
        patch_.Data.emplace_back();
        break;
      case Place::kRowText:
        appendToRow(std::string());
        break;
      default:  // a string field, the envelope or an ignored value stays as it was
        break;
    }
    return true;
  }

  // Moves what the body set into `dst`; call only after a complete read.
  void commit(Envelope& dst) {
    if (seenCode_) dst.Code = std::move(patch_.Code);
    if (seenMsg_) dst.Msg = std::move(patch_.Msg);
    if (seenData_) dst.Data = std::move(patch_.Data);
  }

  // The type mismatch that stopped the read, if that is what stopped it.
  const std::string& mismatchText() const { return error_; }

 private:
  static bool keepsString(Place p) { return p == Place::kText || p == Place::kRowText; }

  // Keys matter only in the envelope and in an instrument.
  bool readsKeys() const { return ignored_ == 0 && depth_ > 0; }

  // Where the value that begins now goes, judged by the innermost open
  // container of the record (and its last key).
  Target next() {
    if (ignored_ > 0) return {Place::kIgnored};
    if (depth_ == 0) return {Place::kEnvelope};
    Frame& f = frames_[depth_ - 1];
    if (f.isArray) ++f.count;
    switch (f.place) {
      case Place::kEnvelope:
        switch (f.key) {
          case Key::kCode:
            return {Place::kText, &patch_.Code, &seenCode_};
          case Key::kMsg:
            return {Place::kText, &patch_.Msg, &seenMsg_};
          case Key::kData:
            return {Place::kData};
          default:
            return {Place::kIgnored};
        }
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

  void startRow() {
    // Rows of the candle endpoint have nine elements: one allocation.
    if constexpr (kRowItems) patch_.Data.emplace_back().reserve(kRowCapacity);
  }

  template <class T>
  void appendToRow(T&& text) {
    if constexpr (kRowItems) patch_.Data.back().emplace_back(std::forward<T>(text));
  }

  bool enterIgnored() {
    ++ignored_;
    return true;
  }

  bool close() {
    if (ignored_ > 0) {
      --ignored_;
    } else {
      --depth_;
    }
    return true;
  }

  bool scalar(const char* found, error_code& ec) {
    const Target t = next();
    return t.place == Place::kIgnored || mismatch(found, t, ec);
  }

  bool mismatch(const char* found, const Target& t, error_code& ec) {
    error_ = "wrong type at " + path() + ": expected " + expected(t.place) + ", got " + found;
    ec = bj::error::exception;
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
    for (std::size_t i = 0; i < depth_; ++i) {
      const Frame& f = frames_[i];
      p += f.isArray ? "[" + std::to_string(f.count - 1) + "]" : "." + std::string(keyName(f.key));
    }
    return p;
  }

  const bool asciiBody_;
  Envelope patch_;
  bool seenCode_ = false;
  bool seenMsg_ = false;
  bool seenData_ = false;
  std::array<Frame, 3> frames_{};
  std::size_t depth_ = 0;
  std::size_t ignored_ = 0;  // open containers inside an ignored value
  bool inString_ = false;    // a string arrives in parts
  Target stringTarget_{Place::kIgnored};
  std::string partial_;  // the parts so far of a string or key
  std::string error_;
};

std::string shown(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x20 && b < 0x7F) return std::string(1, c);
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("\\x") + kHex[b >> 4] + kHex[b & 0xF];
}

std::string invalidCharacter(char c) { return "invalid character '" + shown(c) + "'"; }

// Our own words for what stopped the parser at byte `at` of `body`.
std::string syntaxError(std::string_view body, std::size_t at, const error_code& ec) {
  const std::string where = " at offset " + std::to_string(at);
  if (ec == bj::error::too_deep) {
    return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels" + where;
  }
  if (ec == bj::error::exponent_overflow) return "number out of range" + where;
  if (ec == bj::error::incomplete || at >= body.size()) return "unexpected end of JSON input";
  // A literal is reported at its first letter; name the letter that is wrong.
  for (const std::string_view literal : {"true", "false", "null"}) {
    if (body[at] != literal[0]) continue;
    for (std::size_t i = 1; i < literal.size(); ++i) {
      if (at + i >= body.size()) return "unexpected end of JSON input";
      if (body[at + i] != literal[i]) {
        return invalidCharacter(body[at + i]) + " in literal " + std::string(literal) +
               " at offset " + std::to_string(at + i);
      }
    }
  }
  if (body.find_first_not_of(" \t\r\n") == at) {
    return invalidCharacter(body[at]) + " looking for beginning of value";
  }
  return invalidCharacter(body[at]) + where;
}

template <class Envelope>
Result<void> decode(std::string_view body, Envelope& dst) {
  // A byte order mark is not JSON, but harmless; skip it as readers commonly do.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  const std::size_t start = body.starts_with(kBom) ? kBom.size() : 0;
  try {
    bj::parse_options options;
    options.max_depth = kMaxJsonDepth;
    // Strings are repaired by the handler instead (utf8.h).
    options.allow_invalid_utf8 = true;
    const std::string_view json = body.substr(start);
    bj::basic_parser<Handler<Envelope>> parser(options, isAscii(json));
    error_code ec;
    const std::size_t read = parser.write_some(false, json.data(), json.size(), ec);
    if (!ec && parser.done()) {
      parser.handler().commit(dst);
      return {};
    }
    if (!parser.handler().mismatchText().empty()) return fail(parser.handler().mismatchText());
    return fail(syntaxError(body, start + read, ec));
  } catch (const std::bad_alloc&) {
    return fail("out of memory decoding the reply");
  } catch (const std::length_error&) {
    return fail("out of memory decoding the reply");
  }
}

}  // namespace

Result<void> decodeJSON(std::string_view body, InstrumentResp& dst) { return decode(body, dst); }

Result<void> decodeJSON(std::string_view body, CandleResp& dst) { return decode(body, dst); }

}  // namespace tolvarent
