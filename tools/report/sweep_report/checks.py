"""What the sweep cannot write, refused: values of the right type that no run
of the program gives (a setting outside the grid, counts that do not add up,
a trade that exits before it enters). The reader runs these checks on every
line it reads, so the report over files and ingest refuse the same lines.

Each rule is a vectorised test over the reader's frames; the refusal names
the earliest offending line of the inputs.
"""

import math
from collections.abc import Callable

import numpy as np
import pandas as pd

from . import grid, records

# A download that gives fewer candles is a failed download, not a row.
MIN_CANDLES = grid.MIN_CANDLES
TP_LEVELS = 3
_SIDE_OF = {grid.STRATEGIES[0]: "LONG", grid.STRATEGIES[1]: "SHORT"}


def round_half_away(x: float, digits: int) -> float:
    """x rounded to `digits` decimals with halves away from zero, as the
    program's rounding does (x times 10**digits, rounded, divided back)."""
    scale = 10.0**digits
    scaled = x * scale
    whole = math.floor(abs(scaled))
    if abs(scaled) - whole >= 0.5:
        whole += 1
    return math.copysign(whole, scaled) / scale


def win_rate(wins: int, trades: int) -> float:
    """The win rate the program writes: wins over trades to four decimals,
    0 without trades."""
    return round_half_away(wins / trades, 4) if trades else 0.0


def win_rates(wins: np.ndarray, trades: np.ndarray) -> np.ndarray:
    """win_rate of arrays of wins and trades."""
    with np.errstate(divide="ignore", invalid="ignore"):
        scaled = wins / np.maximum(trades, 1) * 10000.0
    whole = np.floor(scaled)
    whole = np.where(scaled - whole >= 0.5, whole + 1, whole)
    return np.where(trades > 0, whole / 10000.0, 0.0)


def _listed(values: tuple) -> str:
    return ", ".join(records.shortest(v) if isinstance(v, float) else str(v) for v in values)


# A rule: (test giving True where a line is wrong, message of a wrong line).
Rule = tuple[Callable[[pd.DataFrame], np.ndarray], Callable[[pd.Series], str]]


def _is(frame: pd.DataFrame, name: str, text: str) -> np.ndarray:
    # On the categorical columns the reader makes, this compares codes.
    return (frame[name] == text).to_numpy()


def _in_grid(name: str, values: tuple, what: str) -> Rule:
    def wrong(frame: pd.DataFrame) -> np.ndarray:
        column = frame[name]
        if column.dtype.name == "category":
            return ~column.isin(values).to_numpy()
        return ~np.isin(column.to_numpy(), np.array(values))

    def message(line: pd.Series) -> str:
        value = line[name]
        shown = f'"{value}"' if isinstance(value, str) else records.shortest(value)
        return f'"{name}" {shown} is not one of the sweep\'s {what} ({_listed(values)})'
    return wrong, message


_GRID = [_in_grid("interval", grid.INTERVALS, "bar sizes"),
         _in_grid("strategy", grid.STRATEGIES, "strategies"),
         _in_grid("threshold", grid.THRESHOLDS, "thresholds")]
_COUNTS = ("trades", "wins", "losses")


def _failed(frame: pd.DataFrame) -> np.ndarray:
    # A failed download whose error had no text has no "error" member.
    return frame["error"].notna().to_numpy() | _is(frame, "strategy", "")


def _combination(rule: Rule) -> Rule:
    """The rule applied to combination rows only."""
    wrong, message = rule
    return (lambda frame: ~_failed(frame) & wrong(frame)), message


_RESULT_RULES: list[Rule] = [
    _in_grid("interval", grid.INTERVALS, "bar sizes"),
    *[_combination(rule) for rule in _GRID[1:]],
    (lambda f: ~_failed(f) & ((f["candles"].to_numpy() < MIN_CANDLES)
                              | (f["candles"].to_numpy() > grid.MAX_CANDLES)),
     lambda line: f'"candles" {line["candles"]} is outside {MIN_CANDLES}-{grid.MAX_CANDLES:,}, the '
                  "candles a download that worked can give"),
    *[((lambda f, n=name: f[n].to_numpy() < 0), (lambda line, n=name: f'"{n}" {line[n]} is negative'))
      for name in _COUNTS],
    (lambda f: f["wins"].to_numpy() + f["losses"].to_numpy() != f["trades"].to_numpy(),
     lambda line: f'"wins" {line["wins"]} and "losses" {line["losses"]} do not add up to "trades" '
                  f'{line["trades"]}'),
    (lambda f: f["win_rate"].to_numpy() != win_rates(f["wins"].to_numpy(), f["trades"].to_numpy()),
     lambda line: f'"win_rate" {records.shortest(line["win_rate"])} is not "wins" over "trades" '
                  f'to four decimals ({records.shortest(win_rate(line["wins"], line["trades"]))})'),
    (lambda f: f["max_drawdown_pct"].to_numpy() < 0,
     lambda line: f'"max_drawdown_pct" {records.shortest(line["max_drawdown_pct"])} is negative'),
    (lambda f: (f["trades"].to_numpy() == 0) & ((f["realized_roi_pct"].to_numpy() != 0)
                                                | (f["max_drawdown_pct"].to_numpy() != 0)),
     lambda line: "a row without trades has a non-zero ROI or drawdown"),
    # A failed download's line carries its place and the error, nothing else.
    (lambda f: _failed(f) & (~_is(f, "strategy", "") | (f["threshold"].to_numpy() != 0)
                             | (f["candles"].to_numpy() != 0) | (f["trades"].to_numpy() != 0)
                             | (f["realized_roi_pct"].to_numpy() != 0)
                             | (f["max_drawdown_pct"].to_numpy() != 0)),
     lambda line: 'a failed download\'s line (with "error" or an empty "strategy") must have '
                  '"strategy" "", "threshold" 0, "candles" 0 and zero metrics'),
    # The program leaves "error" out when it has no text.
    (lambda f: _is(f, "error", ""),
     lambda line: '"error" is empty'),
]


def _side_wrong(frame: pd.DataFrame) -> np.ndarray:
    wrong = np.zeros(len(frame), dtype=bool)
    for strategy, side in _SIDE_OF.items():
        wrong |= _is(frame, "strategy", strategy) & ~_is(frame, "side", side)
    return wrong


_TRADE_RULES: list[Rule] = [
    *_GRID,
    (_side_wrong,
     lambda line: f'"side" "{line["side"]}" is not the side {line["strategy"]} trades '
                  f'({_SIDE_OF[line["strategy"]]})'),
    (lambda f: f["exit_time"].to_numpy() < f["entry_time"].to_numpy(),
     lambda line: f'the trade exits ("exit_time" {line["exit_time"]}) before it enters '
                  f'("entry_time" {line["entry_time"]})'),
    (lambda f: f["exit_index"].to_numpy() <= f["entry_index"].to_numpy(),
     lambda line: f'"exit_index" {line["exit_index"]} is not after "entry_index" {line["entry_index"]}'),
    (lambda f: (f["entry_index"].to_numpy() < 0) | (f["exit_index"].to_numpy() >= grid.MAX_CANDLES),
     lambda line: f'"entry_index" {line["entry_index"]} or "exit_index" {line["exit_index"]} lies outside '
                  f"the {grid.MAX_CANDLES:,} candles a download can give"),
    (lambda f: f["hold_bars"].to_numpy() != f["exit_index"].to_numpy() - f["entry_index"].to_numpy(),
     lambda line: f'"hold_bars" {line["hold_bars"]} is not "exit_index" less "entry_index"'),
    # A price is never below 0 (one below 5e-9 is written as 0); costs are charged on it.
    (lambda f: (f["entry_price"].to_numpy() < 0) | (f["exit_price"].to_numpy() < 0),
     lambda line: f'a negative price ("entry_price" {records.shortest(line["entry_price"])}, '
                  f'"exit_price" {records.shortest(line["exit_price"])})'),
    (lambda f: (f["tp_hits"].to_numpy() < 0) | (f["tp_hits"].to_numpy() > TP_LEVELS),
     lambda line: f'"tp_hits" {line["tp_hits"]} is outside 0-{TP_LEVELS}'),
    # The position closes in full only when every take-profit level is hit.
    (lambda f: _is(f, "exit_reason", "tp_full") & (f["tp_hits"].to_numpy() != TP_LEVELS),
     lambda line: f'"exit_reason" "tp_full" with "tp_hits" {line["tp_hits"]} (a full take-profit '
                  f"hits all {TP_LEVELS} levels)"),
]


def first_wrong(frame: pd.DataFrame, rules: list[Rule]) -> tuple[int, str] | None:
    """(position in `frame`, message) of the earliest line (by file, then
    line) that breaks a rule; None when every line keeps them."""
    if frame.empty:
        return None
    order = frame["source"].cat.codes.to_numpy().astype(np.int64) * 2**40 + frame["line"].to_numpy()
    found: tuple[int, int, str] | None = None
    for wrong, message in rules:
        bad = np.flatnonzero(wrong(frame))
        if not len(bad):
            continue
        at = int(bad[np.argmin(order[bad])])
        if found is None or order[at] < found[0]:
            found = (int(order[at]), at, message(frame.iloc[at]))
    return None if found is None else (found[1], found[2])


def wrong_result(frame: pd.DataFrame) -> tuple[int, str] | None:
    """The first result line the program cannot have written, as first_wrong."""
    return first_wrong(frame, _RESULT_RULES)


def wrong_trade(frame: pd.DataFrame) -> tuple[int, str] | None:
    """The first trade line the program cannot have written, as first_wrong."""
    return first_wrong(frame, _TRADE_RULES)
