// The program's JSON writer: objects of strings, integers, floats, booleans
// and nested objects, in compact form (one line) or indented form
// (two-space members), with fixed rules for numbers and escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarent {

// The JSON text of one float, or nullopt for NaN and infinities: the
// shortest text that reads back as the same double, positional for 0 and
// 1e-6 <= |x| < 1e21, exponent form otherwise ("1e-7", "1.5e+21"); -0 stays
// "-0".
std::optional<std::string> formatJsonNumber(double x);

// Appends `s` as a quoted JSON string that is valid UTF-8, stays on one line
// and is safe to embed in HTML: " \ and control bytes, < > &, U+2028 and
// U+2029 are escaped, and each byte that does not begin a valid UTF-8
// sequence becomes \ufffd. Never fails.
void appendJsonString(std::string& out, std::string_view s);

class JsonObject {
 public:
  enum class Style { kCompact, kIndented };

  explicit JsonObject(Style style = Style::kCompact);

  // Each appends one member and returns the object, so calls chain. Keys are
  // escaped like strings; members keep the order of the calls. A number
  // that is not finite makes done() return nullopt.
  JsonObject& string(std::string_view key, std::string_view value);
  JsonObject& integer(std::string_view key, int64_t value);
  JsonObject& number(std::string_view key, double value);
  JsonObject& boolean(std::string_view key, bool value);  // true or false
  // `value` is inserted as finished, in its own style: nest compact objects.
  JsonObject& object(std::string_view key, JsonObject&& value);

  // The finished object, or nullopt if any float in it was not finite:
  // never a partial text.
  std::optional<std::string> done() &&;

 private:
  void beginMember(std::string_view key);

  Style style_;
  std::string text_;
  bool empty_ = true;
  bool failed_ = false;
};

}  // namespace tolvarent
