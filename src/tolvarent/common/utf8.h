// UTF-8 scanning shared by the JSON writer, the reply reader and the safe
// texts of messages, so that all treat a byte that does not begin a
// well-formed sequence the same way: it stands for one character of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarent {

// One well-formed UTF-8 character at the start of a text.
struct Utf8Char {
  char32_t codePoint;
  std::size_t length;
};

// The character that begins `s`, or nullopt when the first byte does not
// begin a well-formed sequence (stray continuation byte, truncated sequence,
// overlong form, surrogate, or beyond U+10FFFF).
std::optional<Utf8Char> decodeUtf8(std::string_view s);

// Walks `s` from start to end in one pass, cutting it into pieces in order:
// each longest run of bytes below 0x80 goes to onAscii(run), each
// well-formed character beyond ASCII to onChar(character, its bytes), and
// each byte that does not begin one to onInvalid(byte); reading resumes at
// the next byte. Calls nothing for an empty `s`.
template <typename OnAscii, typename OnChar, typename OnInvalid>
void walkUtf8(std::string_view s, OnAscii&& onAscii, OnChar&& onChar, OnInvalid&& onInvalid) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t ascii = i;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
    if (ascii > i) {
      onAscii(s.substr(i, ascii - i));
      i = ascii;
      if (i == s.size()) break;
    }
    const std::optional<Utf8Char> c = decodeUtf8(s.substr(i));
    if (c) {
      onChar(*c, s.substr(i, c->length));
      i += c->length;
    } else {
      onInvalid(static_cast<unsigned char>(s[i]));
      ++i;
    }
  }
}

// Whether every byte of `s` is below 0x80. Fast on long texts.
bool isAscii(std::string_view s);

// Whether all of `s` is well-formed UTF-8, so that repairUtf8 would keep it.
bool isWellFormedUtf8(std::string_view s);

// `s` with each byte that does not begin a well-formed sequence replaced by
// U+FFFD (EF BF BD); reading resumes at the next byte. Well-formed text comes
// back unchanged, a real U+FFFD included. May throw std::bad_alloc.
std::string repairUtf8(std::string_view s);

}  // namespace tolvarent
