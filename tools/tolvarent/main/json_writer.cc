#include "tolvarent/main/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace tolvarent {

namespace {

// Shortest round-trip digits of a finite float: value = 0.d1d2...dn * 10^point
// with the sign apart. Taken from the scientific form, which always gives
// the shortest significand.
struct Decimal {
  bool negative;
  std::string digits;
  int point;
};

// For example, -0.00012 becomes "-1.2e-04" in scientific form, which gives negative true, digits
// "12", exponent -4 and therefore point -3.
Decimal toDecimal(double x) {
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  Decimal d{false, {}, 0};
  if (text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  int exponent = 0;
  std::string_view exp = text.substr(e + 1);
  if (exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
  d.point = exponent + 1;
  return d;
}

// Places the decimal point: point -3 with digits 12 gives 0.00012, point 4 with 12345 gives
// 1234.5, and point 3 with 5 gives 500.
std::string positional(const Decimal& d) {
  std::string out = d.negative ? "-" : "";
  int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(d.point - n), '0');
  } else {
    out += d.digits.substr(0, static_cast<size_t>(d.point));
    out += '.';
    out += d.digits.substr(static_cast<size_t>(d.point));
  }
  return out;
}

// Puts one digit before the point and writes the exponent without padding: digits 5 with point -6
// gives 5e-7, and digits 1 with point 22 gives 1e+21.
std::string exponential(const Decimal& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  int exponent = d.point - 1;
  out += exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exponent));
  return out;
}

void appendUnicodeEscape(std::string& out, char32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// Appends the escape of an ASCII byte; false when the byte needs none.
bool appendAsciiEscape(std::string& out, unsigned char b) {
  switch (b) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\b':
      out += "\\b";
      return true;
    case '\f':
      out += "\\f";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '<':
    case '>':
    case '&':
      appendUnicodeEscape(out, b);
      return true;
    default:
      if (b < 0x20) {
        appendUnicodeEscape(out, b);
        return true;
      }
      return false;
  }
}

}  // namespace

std::optional<std::string> formatJsonNumber(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  Decimal d = toDecimal(x);
  double magnitude = std::fabs(x);
  // Zero takes the positional path and prints as 0; without this check it would fall below 1e-6
  // and print in exponent form.
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) return positional(d);
  return exponential(d);
}

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!appendAsciiEscape(out, b)) out += static_cast<char>(b);
      ++i;
      continue;
    }
    // A byte of 0x80 or above must begin a valid UTF-8 sequence. Otherwise only that one byte
    // becomes U+FFFD, and the scan resumes at the next byte.
    std::optional<Utf8Char> c = decodeUtf8(s.substr(i));
    if (!c) {
      out += "\\ufffd";
      ++i;
    } else if (c->codePoint == 0x2028 || c->codePoint == 0x2029) {
      appendUnicodeEscape(out, c->codePoint);
      i += c->length;
    } else {
      out += s.substr(i, c->length);
      i += c->length;
    }
  }
  out += '"';
}

JsonObject::JsonObject(Style style) : style_(style), text_("{") {}

// Compact style gives {"a":1,"b":2}. Indented style puts each member on its own line after two
// spaces, with ": " between key and value.
void JsonObject::beginMember(std::string_view key) {
  if (!empty_) text_ += ',';
  empty_ = false;
  if (style_ == Style::kIndented) text_ += "\n  ";
  appendJsonString(text_, key);
  text_ += style_ == Style::kIndented ? ": " : ":";
}

JsonObject& JsonObject::string(std::string_view key, std::string_view value) {
  beginMember(key);
  appendJsonString(text_, value);
  return *this;
}

JsonObject& JsonObject::integer(std::string_view key, int64_t value) {
  beginMember(key);
  text_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::number(std::string_view key, double value) {
  beginMember(key);
  std::optional<std::string> text = formatJsonNumber(value);
  if (text) {
    text_ += *text;
  } else {
    // The key has already been written. The whole object is rejected later, when done() is called.
    failed_ = true;
  }
  return *this;
}

JsonObject& JsonObject::object(std::string_view key, JsonObject&& value) {
  beginMember(key);
  std::optional<std::string> text = std::move(value).done();
  if (text) {
    text_ += *text;
  } else {
    failed_ = true;
  }
  return *this;
}

// The method is rvalue-qualified, so calling it consumes the object. The closing brace gets its
// own line only when the object is indented and not empty, so an empty object is {} in both
// styles.
std::optional<std::string> JsonObject::done() && {
  if (failed_) return std::nullopt;
  if (style_ == Style::kIndented && !empty_) text_ += '\n';
  text_ += '}';
  return std::move(text_);
}

}  // namespace tolvarent
