#include "tolvarent/output/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "tolvarent/common/utf8.h"

namespace tolvarent {

namespace {

// Shortest round-trip digits of a finite float: value = 0.d1d2...dn * 10^point
// with the sign apart. Taken from the scientific form, which always gives
// the shortest significand (at most 17 digits).
struct Decimal {
  bool negative;
  char digits[17];
  size_t count;
  int point;
};

Decimal toDecimal(double x) {
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  Decimal d{false, {}, 0, 0};
  if (text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits[d.count++] = c;
  }
  int exponent = 0;
  std::string_view exp = text.substr(e + 1);
  if (exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
  d.point = exponent + 1;
  return d;
}

void appendPositional(std::string& out, const Decimal& d) {
  const std::string_view digits(d.digits, d.count);
  const int n = static_cast<int>(d.count);
  if (d.negative) out += '-';
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += digits;
  } else if (d.point >= n) {
    out += digits;
    out.append(static_cast<size_t>(d.point - n), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(d.point));
    out += '.';
    out += digits.substr(static_cast<size_t>(d.point));
  }
}

void appendExponential(std::string& out, const Decimal& d) {
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, d.count - 1);
  }
  const int exponent = d.point - 1;
  out += exponent < 0 ? "e-" : "e+";
  char buf[8];
  auto res = std::to_chars(buf, buf + sizeof buf, std::abs(exponent));
  out.append(buf, res.ptr);
}

// Appends the JSON text of x; false, appending nothing, for NaN and
// infinities.
bool appendJsonNumber(std::string& out, double x) {
  if (!std::isfinite(x)) return false;
  const Decimal d = toDecimal(x);
  const double magnitude = std::fabs(x);
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    appendPositional(out, d);
  } else {
    appendExponential(out, d);
  }
  return true;
}

void appendUnicodeEscape(std::string& out, char32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// ASCII that a JSON string carries unchanged: neither a control byte nor
// one of " \ < > &. A table, because every byte of every string and key
// goes through it.
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (size_t b = 0x20; b < 0x80; ++b) plain[b] = true;
  for (unsigned char b : {'"', '\\', '<', '>', '&'}) plain[b] = false;
  return plain;
}();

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
  std::string text;
  if (!appendJsonNumber(text, x)) return std::nullopt;
  return text;
}

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  walkUtf8(
      s,
      [&](std::string_view run) {
        std::size_t i = 0;
        while (i < run.size()) {
          // Copy the stretch of bytes that need no escape in one go.
          std::size_t plain = i;
          while (plain < run.size() && kPlainByte[static_cast<unsigned char>(run[plain])]) ++plain;
          out.append(run.data() + i, plain - i);
          if (plain == run.size()) break;
          auto b = static_cast<unsigned char>(run[plain]);
          if (!appendAsciiEscape(out, b)) out += static_cast<char>(b);
          i = plain + 1;
        }
      },
      [&](Utf8Char c, std::string_view bytes) {
        if (c.codePoint == 0x2028 || c.codePoint == 0x2029) {
          appendUnicodeEscape(out, c.codePoint);
        } else {
          out += bytes;
        }
      },
      [&](unsigned char) { out += "\\ufffd"; });
  out += '"';
}

JsonObject::JsonObject(Style style) : style_(style) {
  // Room for a whole record line, so that building one allocates once.
  text_.reserve(512);
  text_ += '{';
}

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
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  text_.append(buf, res.ptr);
  return *this;
}

JsonObject& JsonObject::number(std::string_view key, double value) {
  beginMember(key);
  if (!appendJsonNumber(text_, value)) failed_ = true;
  return *this;
}

JsonObject& JsonObject::boolean(std::string_view key, bool value) {
  beginMember(key);
  text_ += value ? "true" : "false";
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

std::optional<std::string> JsonObject::done() && {
  if (failed_) return std::nullopt;
  if (style_ == Style::kIndented && !empty_) text_ += '\n';
  text_ += '}';
  return std::move(text_);
}

}  // namespace tolvarent
