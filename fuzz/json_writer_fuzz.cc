// Fuzz target: the JSON writer. Arbitrary strings and doubles are written in
// both styles and read back with nlohmann::json: the text must parse, stay
// on one line in compact form, and give back the string as repaired to UTF-8
// and the double bit for bit.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "tolvarent/common/utf8.h"
#include "tolvarent/output/json_writer.h"

namespace tolvarent {
namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void roundTrip(JsonObject::Style style, const std::string& key, const std::string& value,
               double x) {
  JsonObject text(style);
  text.string(key, value);
  const std::optional<std::string> written = std::move(text).done();
  check(written.has_value());
  if (style == JsonObject::Style::kCompact) {
    check(written->find('\n') == std::string::npos);
    check(written->find_first_of("<>&") == std::string::npos);
  }
  check(repairUtf8(*written) == *written);
  const nlohmann::json read = nlohmann::json::parse(*written);
  check(read.size() == 1 && read.begin().key() == repairUtf8(key));
  check(read.begin().value().get<std::string>() == repairUtf8(value));

  JsonObject number(style);
  number.number("x", x);
  const std::optional<std::string> numberText = std::move(number).done();
  check(numberText.has_value() == std::isfinite(x));
  if (!numberText) return;
  const nlohmann::json n = nlohmann::json::parse(*numberText);
  check(n.at("x").get<double>() == x);
  // "-0" reads back as the integer 0, so the sign is checked on the text.
  if (x == 0) {
    check((numberText->find("-0") != std::string::npos) == std::signbit(x));
  } else {
    check(std::bit_cast<uint64_t>(n.at("x").get<double>()) == std::bit_cast<uint64_t>(x));
  }
}

}  // namespace
}  // namespace tolvarent

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvarent;
  FuzzedDataProvider in(data, size);
  const double x = std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());
  const std::string key = in.ConsumeRandomLengthString(64);
  const std::string value = in.ConsumeRemainingBytesAsString();
  roundTrip(JsonObject::Style::kCompact, key, value, x);
  roundTrip(JsonObject::Style::kIndented, key, value, x);
  return 0;
}
