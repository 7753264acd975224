"""The leaderboard's columns, each written once: its name in the CSV and in
board.leaderboard's frame, its number format, and where it appears on the
terminal (heading, place, when it is dropped to fit the width), on the
page (heading, how it sorts) and in --stats-json's best setting (key,
place). The outputs render from this table and list no column of their
own. Also the forward table's column names, which the CSV and the JSON
share.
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
    """A column in one output: its heading there and, where the output
    puts it elsewhere than the table's order, the column it follows."""

    head: str
    after: str | None = None


@dataclass(frozen=True)
class Column:
    """One leaderboard column. `form` shows a value (the terminal may use a
    narrower `narrow` one). A cell with `span` runs from this column's value
    to that of the column `to` ("0.05-0.2", "-1.20 to 3.40"): always on the
    terminal, on the page where `to` has no page heading of its own. `text`
    columns are words: aligned left on the terminal, text in the JSON;
    `sort` is the page's sort value of a number (None: the page sorts the
    column as text). The terminal drops the columns with a `drop` to fit
    its width, the lowest first (ties in the table's order), and the page
    in the same order where it is narrow; the others always stay. `marks`
    columns carry the window-end mark. A `no_trade`
    cell says NO_TRADE on a line without a trade, whose figures are zeros
    of nothing rather than results ("-" where it has none); a cell with `given` shows "-" where the
    column `given` is missing (a verdict of a test the line was not in)."""

    name: str
    form: Callable[[Any], str] = str
    terminal: Place | None = None
    page: Place | None = None
    json: Place | None = None
    narrow: Callable[[Any], str] | None = None
    span: Callable[[Any, Any], str] | None = None
    to: str | None = None
    text: bool = False
    sort: Callable[[Any], Any] | None = lambda v: v
    drop: int | None = None
    marks: bool = False
    no_trade: bool = False
    given: str | None = None


def _interval(low: Any, high: Any) -> str:
    return "-" if missing(low) else f"{fixed(2)(low)} to {fixed(2)(high)}"


def _chance(beats: Any) -> str:
    return "beats" if beats else "within"


# What a figure of a line without a trade says.
NO_TRADE = "no trade"


# The table, in the CSV's order, which is every output's unless a Place
# says otherwise.
LEADERBOARD = (
    Column("rank", terminal=Place("#"), page=Place("#")),
    Column("strategy", terminal=Place("strategy"), page=Place("strategy"),
           json=Place("strategy"), text=True, sort=None),
    Column("interval", terminal=Place("bar"), page=Place("bar size"), json=Place("interval"),
           text=True, sort=bar_minutes),
    Column("threshold", records.shortest, terminal=Place("threshold"), page=Place("threshold"),
           json=Place("threshold"), span=threshold_range, to="threshold_high"),
    Column("threshold_high", json=Place("threshold_high")),
    Column("same_as_threshold"),
    Column("rows", whole, terminal=Place("rows"), page=Place("rows"), drop=3),
    Column("instruments", whole, page=Place("instruments"), drop=0),
    Column("runs", whole, page=Place("runs"), drop=0),
    Column("trades", whole, terminal=Place("trades"), page=Place("trades"), drop=9),
    Column("traded_share", percent(1), terminal=Place("traded", after="rows"),
           page=Place("rows that traded"),
           json=Place("traded_share", after="simultaneous_ci_high_pct"), narrow=percent(0),
           drop=4),
    Column("wins"),
    Column("losses"),
    Column("win_rate", fixed(4), terminal=Place("win rate"), page=Place("win rate"), drop=7),
    Column("mean_realized_roi_pct", fixed(2), terminal=Place("mean ROI %"),
           page=Place("mean ROI %"), json=Place("mean_roi_pct"), marks=True, no_trade=True),
    Column("roi_ci_low_pct", fixed(2), terminal=Place("own 95 % interval"),
           page=Place("own 95 % interval"), json=Place("ci_low_pct"), span=_interval,
           to="roi_ci_high_pct", drop=8, no_trade=True),
    Column("roi_ci_high_pct", fixed(2), json=Place("ci_high_pct")),
    Column("simultaneous_ci_low_pct", fixed(2), terminal=Place("simultaneous 95 %"),
           page=Place("simultaneous 95 % interval"), json=Place("simultaneous_ci_low_pct"),
           span=_interval, to="simultaneous_ci_high_pct", no_trade=True),
    Column("simultaneous_ci_high_pct", json=Place("simultaneous_ci_high_pct")),
    Column("beats_chance", _chance, terminal=Place("chance"), page=Place("against chance"),
           text=True, sort=None, given="simultaneous_ci_low_pct", drop=10),
    Column("mean_roi_per_day_pct", fixed(2), terminal=Place("per day %"),
           page=Place("ROI % per day"), drop=1, no_trade=True),
    Column("median_realized_roi_pct", fixed(2), terminal=Place("median ROI %"),
           page=Place("median ROI %"), drop=2, no_trade=True),
    Column("positive_share", percent(1), terminal=Place("ROI > 0"),
           page=Place("rows with ROI > 0"), drop=6),
    Column("mean_max_drawdown_pct", fixed(2), terminal=Place("mean max DD %"),
           page=Place("mean max DD %"), drop=5),
    Column("window_end_share", json=Place("window_end_share")),
    Column("window_end_roi_pct", json=Place("window_end_roi_pct")),
    # What every figure of the line is net of (costs.label), for the CSV read alone.
    Column("costs", text=True, sort=None),
)

# The leaderboard frame's columns, in order (the CSV's).
NAMES = [column.name for column in LEADERBOARD]


def place(column: Column, output: str) -> Place | None:
    """Where `column` stands in `output` ("terminal", "page" or "json"),
    None where it is not shown there."""
    found: Place | None = getattr(column, output)
    return found


def shown(output: str) -> list[Column]:
    """The columns `output` ("terminal", "page" or "json") shows, in its
    order: the table's, each Place with an `after` moved behind that
    column."""
    order = [c for c in LEADERBOARD if place(c, output) is not None]
    for column in list(order):
        where = place(column, output)
        if where is not None and where.after is not None:
            order.remove(column)
            order.insert(next(n for n, c in enumerate(order) if c.name == where.after) + 1, column)
    return order


def drop_order(output: str = "terminal") -> list[str]:
    """The columns dropped to fit, first to last: the terminal's headings
    (`output` "terminal") or, for the page, which drops its columns in the
    same order, their names ("page")."""
    ordered = sorted((c for c in LEADERBOARD if c.drop is not None),
                     key=lambda c: (c.drop, NAMES.index(c.name)))
    if output == "page":
        return [c.name for c in ordered if c.page is not None]
    return [c.terminal.head for c in ordered if c.terminal is not None]


def spans(column: Column, output: str) -> bool:
    """Whether `column`'s cell in `output` ("terminal" or "page") runs to
    the column `to`."""
    if column.span is None:
        return False
    return output == "terminal" or place(by_name(column.to or ""), "page") is None


def by_name(name: str) -> Column:
    """The column named `name`."""
    return next(c for c in LEADERBOARD if c.name == name)


def cell(column: Column, line: Any, marked: bool, output: str) -> str:
    """The shown text of `column` on the leaderboard line `line` (a row of
    the frame as a named tuple) in `output` ("terminal" or "page");
    `marked` adds the window-end mark."""
    value = getattr(line, column.name)
    if column.no_trade and line.trades == 0 and not missing(value):
        return NO_TRADE
    if column.given is not None and missing(getattr(line, column.given)):
        return "-"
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
