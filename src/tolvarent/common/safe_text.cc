#include "tolvarent/common/safe_text.h"

#include <cstdint>
#include <optional>

#include "tolvarent/common/utf8.h"

namespace tolvarent {
namespace {

bool isPrintableNonAscii(char32_t cp) {
  struct Range {
    char32_t lo, hi;
  };
  // Controls, non-ASCII spaces, line/paragraph separators, format characters
  // and private use: characters that do not show as themselves in a message.
  static constexpr Range kHidden[] = {
      {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},      {0x61C, 0x61C},
      {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},      {0x8E2, 0x8E2},
      {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
      {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},    {0xE000, 0xF8FF},
      {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},
      {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // noncharacters U+xxFFFE, U+xxFFFF
  for (const Range& r : kHidden) {
    if (cp >= r.lo && cp <= r.hi) return false;
  }
  return true;
}

void appendHexEscape(std::string& out, char kind, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += kind;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void appendAsciiEscaped(std::string& out, unsigned char b, bool escapeQuote) {
  switch (b) {
    case '"':
      out += escapeQuote ? "\\\"" : "\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      if (b < 0x20 || b == 0x7F) {
        appendHexEscape(out, 'x', b, 2);
      } else {
        out += static_cast<char>(b);
      }
  }
}

// Appends `s` with every character that would not show as itself escaped.
void appendEscaped(std::string& out, std::string_view s, bool escapeQuote) {
  walkUtf8(
      s,
      [&](std::string_view run) {
        for (char b : run) appendAsciiEscaped(out, static_cast<unsigned char>(b), escapeQuote);
      },
      [&](Utf8Char c, std::string_view bytes) {
        if (isPrintableNonAscii(c.codePoint)) {
          out += bytes;
        } else if (c.codePoint < 0x10000) {
          appendHexEscape(out, 'u', c.codePoint, 4);
        } else {
          appendHexEscape(out, 'U', c.codePoint, 8);
        }
      },
      [&](unsigned char b) { appendHexEscape(out, 'x', b, 2); });
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  appendEscaped(out, s, true);
  out += '"';
  return out;
}

std::string escapeHidden(std::string_view s) {
  std::string out;
  appendEscaped(out, s, false);
  return out;
}

std::string capText(std::string_view s, std::size_t maxBytes) {
  static constexpr std::string_view kMark = "...";
  if (s.size() <= maxBytes) return std::string(s);
  const std::size_t room = maxBytes - kMark.size();
  std::size_t end = 0;  // a character boundary
  for (;;) {
    std::optional<Utf8Char> c = decodeUtf8(s.substr(end));
    std::size_t next = end + (c ? c->length : 1);
    if (next > room) break;
    end = next;
  }
  return std::string(s.substr(0, end)) + std::string(kMark);
}

}  // namespace tolvarent
