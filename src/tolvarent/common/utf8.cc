#include "tolvarent/common/utf8.h"

#include <cstdint>
#include <cstring>

namespace tolvarent {
namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the ASCII prefix of `s`, give or take: it stops at the start of
// the eight bytes that hold the first byte of 0x80 or above. Most text is
// ASCII, so this is read a word at a time.
std::size_t asciiPrefix(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::size_t i = 0;
  for (; i + 32 <= s.size(); i += 32) {
    std::uint64_t words[4];
    std::memcpy(words, s.data() + i, sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) & kHighBits) break;
  }
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    if (word & kHighBits) return i;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// Length of the longest prefix of `s` that is well-formed UTF-8.
std::size_t validPrefix(std::string_view s) {
  std::size_t i = asciiPrefix(s);
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::optional<Utf8Char> c = decodeUtf8(s.substr(i));
    if (!c) break;
    i += c->length;
  }
  return i;
}

}  // namespace

std::optional<Utf8Char> decodeUtf8(std::string_view s) {
  if (s.empty()) return std::nullopt;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return Utf8Char{b0, 1};
  std::size_t length;
  char32_t cp;
  // The allowed range of the second byte rules out overlong forms,
  // surrogates (ED A0..BF) and code points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return std::nullopt;
  }
  if (s.size() < length) return std::nullopt;
  auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (!isContinuation(b)) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  return Utf8Char{cp, length};
}

bool isAscii(std::string_view s) { return asciiPrefix(s) == s.size(); }

bool isWellFormedUtf8(std::string_view s) { return validPrefix(s) == s.size(); }

std::string repairUtf8(std::string_view s) {
  std::size_t good = validPrefix(s);
  if (good == s.size()) return std::string(s);
  std::string out(s.substr(0, good));
  while (good < s.size()) {
    out += kReplacement;  // the byte at `good` begins no character
    s.remove_prefix(good + 1);
    good = validPrefix(s);
    out += s.substr(0, good);
  }
  return out;
}

}  // namespace tolvarent
