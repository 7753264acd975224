// Texts that come from outside the program (exchange replies, paths typed by
// the user) made safe to show: escaped so that hidden characters cannot act
// on a terminal or pass unseen, and capped so that one reply cannot swell a
// record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvarent {

// `s` in double quotes, with the double quote, the backslash, control
// characters (\n, \t, \x1b, \x00, ...), characters that do not show as
// themselves (format characters, non-ASCII spaces, private use: \u202e,
// \U000e0001) and bytes that are not UTF-8 (\xff) escaped by a backslash.
// Printable non-ASCII characters are kept as they are.
std::string quote(std::string_view s);

// The escapes of quote() without the surrounding quotes, and with the double
// quote left as it is: for a text from outside inside a message on standard
// error, which then stays on one line and holds no terminal control.
std::string escapeHidden(std::string_view s);

// `s` itself when it has at most `maxBytes` bytes. Otherwise its longest
// prefix that ends on a character boundary and leaves room for the mark
// "...", followed by that mark: at most `maxBytes` bytes in all. A byte that
// does not begin a valid UTF-8 sequence counts as a character of its own.
// `maxBytes` is at least 3.
std::string capText(std::string_view s, std::size_t maxBytes);

}  // namespace tolvarent
