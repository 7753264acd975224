"""The leaderboard's columns, each written once: its name in the CSV and in
board.leaderboard's frame, its number format, and where it appears in the
terminal table (heading, place, when it is dropped to fit the width), on
the page (heading, how it sorts) and in --stats-json's best setting (key,
place). The outputs render from this table and list no column of their own.
"""

import math
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

from . import records


def missing(value: Any) -> bool:
    """None or NaN: a figure that could not be computed."""
    return value is None or (isinstance(value, float) and math.isnan(value))


def fixed(digits: int) -> Callable[[Any], str]:
    """"1,234.57" with `digits` decimals; "-" where the value is missing."""
    return lambda v: "-" if missing(v) else f"{v:,.{digits}f}"


def percent(digits: int) -> Callable[[Any], str]:
    """A share as "57.0 %"; "-" where it is missing."""
    return lambda v: "-" if missing(v) else f"{v * 100:,.{digits}f} %"


def whole(value: Any) -> str:
    """A count: "1,234"."""
    return f"{value:,}"


def threshold_range(low: float, high: float) -> str:
    """"0.3", or "0.05-0.2" for a line that stands for several thresholds."""
    if high == low:
        return records.shortest(low)
    return f"{records.shortest(low)}-{records.shortest(high)}"


def bar_minutes(value: Any) -> int | None:
    """A bar size's sort value: its length in minutes."""
    return records.bar_minutes(str(value))


@dataclass(frozen=True)
class Place:
    """A column in one output: its heading and its place among that
    output's columns (1 first)."""

    head: str
    at: int


@dataclass(frozen=True)
class Column:
    """One leaderboard column. `form` shows a value (the terminal may use a
    narrower `narrow` one). A cell with `span` runs from this column's value
    to that of the column `to` ("0.05-0.2", "-1.20 to 3.40"): always on the
    terminal, on the page where `to` has no page heading of its own. `text`
    columns are words, aligned left on the terminal; `sort` is the page's
    sort value of a number (None: the page sorts the column as text); `drop`
    is the column's place in the order the terminal drops columns to fit its
    width (None: always kept); `marks` columns carry the window-end mark."""

    name: str
    form: Callable[[Any], str] = str
    terminal: Place | None = None
    page: str | None = None
    json: Place | None = None
    narrow: Callable[[Any], str] | None = None
    span: Callable[[Any, Any], str] | None = None
    to: str | None = None
    text: bool = False
    sort: Callable[[Any], Any] | None = lambda v: v
    drop: int | None = None
    marks: bool = False


def _interval(low: Any, high: Any) -> str:
    return f"{fixed(2)(low)} to {fixed(2)(high)}"


LEADERBOARD = (
    Column("rank", terminal=Place("#", 1), page="#"),
    Column("strategy", terminal=Place("strategy", 2), page="strategy", json=Place("strategy", 1),
           text=True, sort=None),
    Column("interval", terminal=Place("bar", 3), page="bar size", json=Place("interval", 2),
           text=True, sort=bar_minutes),
    Column("threshold", records.shortest, terminal=Place("threshold", 4), page="threshold",
           json=Place("threshold", 3), span=threshold_range, to="threshold_high"),
    Column("threshold_high", json=Place("threshold_high", 4)),
    Column("same_as_threshold"),
    Column("rows", whole, terminal=Place("rows", 5), page="rows", drop=3),
    Column("instruments", whole, page="instruments"),
    Column("runs", whole, page="runs"),
    Column("trades", whole, terminal=Place("trades", 7), page="trades", drop=8),
    Column("traded_share", percent(1), terminal=Place("traded", 6), page="rows that traded",
           json=Place("traded_share", 10), narrow=percent(0), drop=4),
    Column("wins"),
    Column("losses"),
    Column("win_rate", fixed(4), terminal=Place("win rate", 8), page="win rate", drop=7),
    Column("mean_realized_roi_pct", fixed(2), terminal=Place("mean ROI %", 9), page="mean ROI %",
           json=Place("mean_roi_pct", 5), marks=True),
    Column("roi_ci_low_pct", fixed(2), terminal=Place("95 % interval", 10),
           page="95 % interval low", json=Place("ci_low_pct", 6), span=_interval,
           to="roi_ci_high_pct", drop=9),
    Column("roi_ci_high_pct", fixed(2), page="95 % interval high", json=Place("ci_high_pct", 7)),
    Column("simultaneous_ci_low_pct", json=Place("simultaneous_ci_low_pct", 8)),
    Column("simultaneous_ci_high_pct", json=Place("simultaneous_ci_high_pct", 9)),
    Column("beats_chance"),
    Column("mean_roi_per_day_pct", fixed(2), terminal=Place("per day %", 11), page="ROI % per day",
           drop=1),
    Column("median_realized_roi_pct", fixed(2), terminal=Place("median ROI %", 12),
           page="median ROI %", drop=2),
    Column("positive_share", percent(1), terminal=Place("ROI > 0", 13),
           page="rows with ROI > 0", drop=6),
    Column("mean_max_drawdown_pct", fixed(2), terminal=Place("mean max DD %", 14),
           page="mean max DD %", drop=5),
    Column("window_end_share", json=Place("window_end_share", 11)),
    Column("window_end_roi_pct", json=Place("window_end_roi_pct", 12)),
)

# The leaderboard frame's columns, in order (the CSV's).
NAMES = [column.name for column in LEADERBOARD]


def shown(output: str) -> list[Column]:
    """The columns that `output` ("terminal" or "json") shows, in its
    order."""
    return sorted((c for c in LEADERBOARD if getattr(c, output) is not None),
                  key=lambda c: getattr(c, output).at)


def on_page() -> list[Column]:
    """The columns the page shows, in the table's order."""
    return [c for c in LEADERBOARD if c.page is not None]


def drop_order() -> list[str]:
    """The terminal headings in the order they are dropped to fit."""
    dropped = sorted((c for c in LEADERBOARD if c.drop is not None and c.terminal is not None),
                     key=lambda c: c.drop or 0)
    return [c.terminal.head for c in dropped if c.terminal is not None]


def spans(column: Column, output: str) -> bool:
    """Whether `column`'s cell in `output` ("terminal" or "page") runs to
    the column `to`."""
    if column.span is None:
        return False
    return output == "terminal" or by_name(column.to or "").page is None


def by_name(name: str) -> Column:
    """The column named `name`."""
    return next(c for c in LEADERBOARD if c.name == name)


def cell(column: Column, line: Any, marked: bool, output: str) -> str:
    """The shown text of `column` on the leaderboard line `line` (a row of
    the frame as a named tuple) in `output` ("terminal" or "page");
    `marked` adds the window-end mark."""
    value = getattr(line, column.name)
    if spans(column, output) and column.span is not None:
        text = column.span(value, getattr(line, column.to or ""))
    elif output == "terminal" and column.narrow is not None:
        text = column.narrow(value)
    else:
        text = column.form(value)
    return text + (" *" if column.marks and marked else "")


# The forward table's columns, in order: the name in the CSV and the JSON,
# and the forward.ForwardLine field it holds. Each output writes the
# settings chosen and their ranks in its own way (a text, a list).
FORWARD = (
    ("run", "run"),
    ("settings_chosen", "chosen"),
    ("in_sample_mean_per_trade_pct", "in_sample_mean"),
    ("in_sample_ci_low_pct", "in_sample_low"),
    ("in_sample_ci_high_pct", "in_sample_high"),
    ("in_sample_trades", "in_sample_trades"),
    ("in_sample_per_day_pct", "in_sample_per_day"),
    ("out_of_sample_mean_per_trade_pct", "out_of_sample_mean"),
    ("out_of_sample_ci_low_pct", "out_of_sample_low"),
    ("out_of_sample_ci_high_pct", "out_of_sample_high"),
    ("out_of_sample_trades", "out_of_sample_trades"),
    ("out_of_sample_per_day_pct", "out_of_sample_per_day"),
    ("out_of_sample_ranks", "out_of_sample_ranks"),
    ("rank_correlation", "rank_correlation"),
)
FORWARD_NAMES = [name for name, _ in FORWARD]


def number(value: Any) -> float | None:
    """A figure as a plain number, None where it is missing."""
    return None if missing(value) else float(value)


def forward_values(line: Any, chosen: Callable[[list[int]], Any],
                   ranks: Callable[[list], Any]) -> dict:
    """A forward line's values under FORWARD's names: the settings chosen
    and their ranks as `chosen` and `ranks` give them, the counts as they
    are, every other figure a plain number (None where missing)."""
    values: dict = {}
    for name, field in FORWARD:
        value = getattr(line, field)
        if name == "settings_chosen":
            values[name] = chosen(value)
        elif name == "out_of_sample_ranks":
            values[name] = ranks(value)
        elif name == "run" or name.endswith("_trades"):
            values[name] = value
        else:
            values[name] = number(value)
    return values
