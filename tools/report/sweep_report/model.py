"""The one model of the report: what the result and trade lines of the
chosen runs come to, in small tables that the engine fills in SQL from
either source (files or the history store, see engine.py) and from which
every figure is computed (see figures.py).

Sums of ROI and drawdown are exactly rounded: each is the double nearest to
the exact sum of the values it covers, whichever source filled it and in
whatever order the lines came, so both sources give the same figures to the
last bit.
"""

import math
from dataclasses import dataclass

import numpy as np
import pandas as pd

from . import costs, records

SETTING = ["strategy", "interval", "threshold"]

# The columns of Aggregates.settings, one line per setting in key order.
SETTING_COLUMNS = SETTING + ["rows", "trades", "wins", "losses", "positive", "traded", "candles",
                             "roi_sum", "dd_sum", "median", "same"]
# The columns of Aggregates.by_instrument and by_run: one line per unit (an
# instrument, a run: a number into Aggregates.instruments or runs) and
# setting (a line number of Aggregates.settings) that has rows.
CELL_COLUMNS = ["unit", "setting", "rows", "trades", "wins", "losses", "roi_sum", "dd_sum"]
# Aggregates.fresh: per run and setting, the new data of the run: its
# trades that entered in its own period (the first run's whole window, a
# later run's trades that entered at or after the latest stamp of the run
# before): their ROI sum, their number and the sum of their squared ROI
# (each ROI first floored to a multiple of 2**-20, so that the sum is exact
# from either source); and `bar_ms`, the milliseconds of new bars summed
# over its rows (each row's window, at most the time since the latest stamp
# of the run before; 0 in a later run none of whose trades is new).
FRESH_COLUMNS = ["unit", "setting", "roi_sum", "trades", "sq_sum", "bar_ms"]
SQUARE_GRID = 2**20
# Aggregates.window_end: per setting (a line per line of
# Aggregates.settings), the trades closed at the end of the window, on the
# candle still forming when it was fetched, and the sum of their ROI.
WINDOW_END_COLUMNS = ["trades", "roi_sum"]
# Aggregates.largest: per setting (a line per line of Aggregates.settings),
# the instrument and ROI of its trade of the largest ROI (before costs; the
# first instrument among equals) and the sum of its trades' positive ROIs,
# its gains.
LARGEST_COLUMNS = ["inst_id", "roi", "gains"]


@dataclass
class Overview:
    """The counts of the report's opening paragraph."""

    runs: list
    all_runs: list
    hosts: int
    shards: int
    instruments: int
    combinations: int
    rows: int
    duplicates: int
    repeats: list
    failed: int
    failed_instruments: int
    trades: int
    files: int
    empty_files: list


@dataclass
class FailureGroup:
    """Failed downloads with one error text."""

    text: str
    count: int
    instruments: int
    intervals: list
    examples: list


NO_TEXT = "(no error text)"


@dataclass
class TradeFacts:
    """Trade-level distributions, all already binned."""

    count: int
    exit_reasons: pd.DataFrame  # bar size x exit reason, counts
    roi_edges: list  # trade ROI histogram: bin edges, and counts per strategy
    roi_counts: dict
    hold_edges: list  # holding time in hours: bin edges, and counts per strategy
    hold_counts: dict
    mfe_edges: list
    mae_edges: list
    mfe_mae: list  # counts[mae bin][mfe bin]


@dataclass
class Aggregates:
    """The chosen runs' lines, aggregated; net of the costs `charged`.

    settings: SETTING_COLUMNS, key order (see key_order). `median` is the
    median row ROI (the mean of the two middle values for an even count);
    `same` marks a setting whose rows (ROI and trades on every instrument
    and run) equal those of the setting before it, the next lower
    threshold of its strategy and bar size. by_instrument, by_run:
    CELL_COLUMNS over `instruments` (sorted) and `runs` (oldest first).
    fresh: FRESH_COLUMNS over every run and setting with rows or new
    trades, None when no trade line is covered.
    window_end: WINDOW_END_COLUMNS, None when no trade line is covered.
    largest: LARGEST_COLUMNS, None when no trade line is covered."""

    overview: Overview
    settings: pd.DataFrame
    instruments: list
    by_instrument: pd.DataFrame
    runs: list
    by_run: pd.DataFrame
    fresh: pd.DataFrame | None
    window_end: pd.DataFrame | None
    failures: list
    trades: TradeFacts | None
    # What the figures are net of.
    charged: costs.Charged = costs.Charged(costs.GROSS, costs.ASKED_GROSS)
    largest: pd.DataFrame | None = None

    @property
    def keys(self) -> pd.DataFrame:
        """The settings' (strategy, interval, threshold), in key order."""
        return self.settings[SETTING]


def key_order(frame: pd.DataFrame) -> np.ndarray:
    """The positions of `frame`'s lines sorted into key order: strategy,
    bar size by duration, threshold."""
    minutes = frame["interval"].astype(str).map(records.bar_minutes).to_numpy()
    return np.lexsort((frame["threshold"].to_numpy(np.float64), minutes,
                       frame["strategy"].astype(str).to_numpy()))


def fresh_bar_ms(window_ms: np.ndarray, run: np.ndarray, latest: list[int | None],
                 has_new: np.ndarray) -> np.ndarray:
    """Milliseconds of new bars of each row (int64): its window (`window_ms`)
    in the first run; in a later one at most the time between the latest
    stamps of its run and of the run before (`latest`, per run), and 0
    where the run holds no new trade (`has_new`, per run)."""
    span = np.zeros(len(latest), dtype=np.int64)
    for number in range(1, len(latest)):
        now, before = latest[number], latest[number - 1]
        if now is not None and before is not None and has_new[number]:
            span[number] = max(now - before, 0)
    window_ms = np.asarray(window_ms, dtype=np.int64)
    run = np.asarray(run, dtype=np.int64)
    return np.where(run == 0, window_ms, np.minimum(window_ms, span[np.maximum(run, 0)]))


def matrix(cells: pd.DataFrame, units: int, settings: int, column: str = "roi_sum"
           ) -> tuple[np.ndarray, np.ndarray]:
    """(sums, counts), units x settings, of the cells' `column` and rows;
    0 where a unit has no row of a setting."""
    sums = np.zeros((units, settings))
    counts = np.zeros((units, settings))
    where = (cells["unit"].to_numpy(np.int64), cells["setting"].to_numpy(np.int64))
    sums[where] = cells[column].to_numpy(np.float64)
    counts[where] = cells["rows"].to_numpy(np.float64) if "rows" in cells else 0
    return sums, counts


def edges_between(low: float, high: float, width: float | None = None,
                  bins: int | None = None) -> np.ndarray:
    """Histogram edges from `low` to `high`: on multiples of `width` (at most
    200 bins) when it is given, else `bins` equal bins; never empty."""
    if width:
        low, high = math.floor(low / width) * width, math.ceil(high / width) * width
        if high <= low:
            high = low + width
        count = int(round((high - low) / width))
        return np.linspace(low, high, min(count, 200) + 1)
    if high <= low:
        high = low + 1
    assert bins is not None
    return np.linspace(low, high, bins + 1)
