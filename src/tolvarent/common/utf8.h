// UTF-8 scanning shared by the JSON writer and the reply reader, so that both
// treat a byte that does not begin a well-formed sequence the same way: it
// stands for one U+FFFD.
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

// Whether every byte of `s` is below 0x80. Fast on long texts.
bool isAscii(std::string_view s);

// Whether all of `s` is well-formed UTF-8, so that repairUtf8 would keep it.
bool isWellFormedUtf8(std::string_view s);

// `s` with each byte that does not begin a well-formed sequence replaced by
// U+FFFD (EF BF BD); reading resumes at the next byte. Well-formed text comes
// back unchanged, a real U+FFFD included. May throw std::bad_alloc.
std::string repairUtf8(std::string_view s);

}  // namespace tolvarent
