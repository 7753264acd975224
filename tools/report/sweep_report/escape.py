"""Text from outside (instrument ids, error texts, host names, folder names)
made safe to show: on a terminal, in a spreadsheet, on the page. The
renderers call these at the one point where such text leaves the report.

- `hidden`: characters that would not show as themselves (controls, format
  characters, non-ASCII spaces, private use, bytes that are not UTF-8)
  escaped with a backslash, as the sweep program escapes them in its own
  messages; printable characters kept.
- `cell`: a CSV text cell that a spreadsheet would take for a formula
  (starting with = + - @, a tab or a carriage return) prefixed with '.
- `cells`: the display width of a text on a terminal, wide characters two
  cells, combining and invisible ones none.
"""

import unicodedata

import pandas as pd

# Non-ASCII code points that do not show as themselves: controls, non-ASCII
# spaces, line and paragraph separators, format characters, private use.
_HIDDEN = (
    (0x80, 0xA0), (0xAD, 0xAD), (0x600, 0x605), (0x61C, 0x61C), (0x6DD, 0x6DD), (0x70F, 0x70F),
    (0x890, 0x891), (0x8E2, 0x8E2), (0x1680, 0x1680), (0x180E, 0x180E), (0x2000, 0x200F),
    (0x2028, 0x202F), (0x205F, 0x2064), (0x2066, 0x206F), (0x3000, 0x3000), (0xE000, 0xF8FF),
    (0xFDD0, 0xFDEF), (0xFEFF, 0xFEFF), (0xFFF9, 0xFFFB), (0x110BD, 0x110BD), (0x110CD, 0x110CD),
    (0x13430, 0x1343F), (0x1BCA0, 0x1BCA3), (0x1D173, 0x1D17A), (0xE0001, 0xE0001),
    (0xE0020, 0xE007F), (0xF0000, 0x10FFFF),
)
_ASCII = {"\\": "\\\\", "\a": "\\a", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r",
          "\t": "\\t", "\v": "\\v"}


def _shows(point: int) -> bool:
    if point & 0xFFFE == 0xFFFE or 0xD800 <= point <= 0xDFFF:
        return False
    return not any(low <= point <= high for low, high in _HIDDEN)


def _escaped(char: str) -> str:
    point = ord(char)
    if point < 0x80:
        if char in _ASCII:
            return _ASCII[char]
        return f"\\x{point:02x}" if point < 0x20 or point == 0x7F else char
    if 0xDC80 <= point <= 0xDCFF:
        # A byte that was not UTF-8, as a file name decodes it.
        return f"\\x{point - 0xDC00:02x}"
    if _shows(point):
        return char
    return f"\\u{point:04x}" if point < 0x10000 else f"\\U{point:08x}"


def hidden(text: str) -> str:
    """`text` with every character that would not show as itself escaped
    (\\n, \\t, \\x1b, \\u202e, \\U000e0001, \\xff for a byte that is not
    UTF-8), and the backslash doubled; printable characters kept."""
    if text.isascii() and text.isprintable() and "\\" not in text:
        return text
    return "".join(_escaped(c) for c in text)


_FORMULA = ("=", "+", "-", "@", "\t", "\r")


def cell(value: object) -> object:
    """A CSV cell: a text a spreadsheet would run as a formula prefixed with
    '; numbers and other texts as they are."""
    if isinstance(value, str) and value.startswith(_FORMULA):
        return "'" + value
    return value


def cells_of(frame: pd.DataFrame) -> pd.DataFrame:
    """The frame with `cell` applied to its text columns (numbers stay numbers)."""
    out = frame.copy()
    for name in out.columns:
        if out[name].dtype == object or out[name].dtype.name in ("category", "string"):
            out[name] = out[name].astype(object).map(cell)
    return out


def cells(text: str) -> int:
    """How many terminal cells `text` takes: wide and full-width characters
    two, combining marks and zero-width format characters none."""
    if text.isascii():
        return len(text)
    width = 0
    for char in text:
        if unicodedata.combining(char) or unicodedata.category(char) in ("Mn", "Me", "Cf"):
            continue
        width += 2 if unicodedata.east_asian_width(char) in ("W", "F") else 1
    return width


def pad(text: str, size: int, left: bool) -> str:
    """`text` filled with spaces to `size` terminal cells, on the right
    (`left`: the text to the left) or on the left."""
    fill = " " * max(0, size - cells(text))
    return text + fill if left else fill + text


def cut(text: str, width: int) -> str:
    """The longest start of `text` that takes at most `width` terminal cells
    (combining marks stay with their character)."""
    if text.isascii():
        return text[:width]
    used = 0
    for end, char in enumerate(text):
        used += cells(char)
        if used > width:
            return text[:end]
    return text
