"""Generated distinct trades in calendar time, for measuring the chance
tests where the truth is known: a sweep of daily runs over instruments
that may move together.

Layout as the program's: per instrument, bar size and strategy (long or
short), trades enter inside the run's window of CANDLES bars ending at the
run's stamp (06:00 UTC, runs a day apart) and are held 1-60 bars; a trade
still open at the last run's stamp closes there (a mark). Daily runs of the
long bar sizes see most of the previous run's window again; a trade is one
trade however many runs saw it, so each run adds only the trades that
entered after the run before. About one trade a window (TRADE_RATE). A
trade's confidence is uniform in 0.1-0.8 and a setting (bar size,
strategy, threshold) takes the trades whose confidence reaches its
threshold, so the 112 settings are nested like the program's.

A trade's own result is a stop (-10), a full take-profit (+14.95) or a
close with the window about the middle of the two, spread like a Student t
with 3 degrees of freedom (bounded between the two in all kinds but
`heavy`); every trade's mean is 0. The kinds add what markets do, all with
mean 0, so that no setting has an edge unless one is planted:
- `independent`: nothing more;
- `hour move`, `day move`: each hour (UTC day) one move of MOVE points,
  gained by every long trade closing in it and lost by every short one;
- `market path`: a market level that moves MOVE points a day at random,
  every trade gaining (long) or losing (short) its move between entry and
  exit, so trades held over the same days share it;
- `corr 0.05`, `corr 0.3`, `corr 0.6`: one shock per hour in which trades
  close, so that two trades closing in the same hour correlate at that
  value (long gains, short loses);
- `heavy`: closes with the window unbounded on both sides.
"""

import datetime
from dataclasses import dataclass

import numpy as np

from .grid import CANDLES, INTERVALS, STRATEGIES, THRESHOLDS
from .records import bar_minutes

FIRST_STAMP_MS = int(datetime.datetime(2026, 3, 1, 6, 0, tzinfo=datetime.UTC).timestamp()) * 1000
DAY_MS, HOUR_MS, MINUTE_MS = 86_400_000, 3_600_000, 60_000
BAR_MS = np.array([bar_minutes(label) or 0 for label in INTERVALS], dtype=np.int64) * MINUTE_MS
LEVELS = np.array(THRESHOLDS)
SETTINGS = len(INTERVALS) * len(STRATEGIES) * len(THRESHOLDS)
TRADE_RATE = 1.0  # trades per window of CANDLES bars
MAX_HOLD = 60
STOP, TAKE_PROFIT = -10.0, 14.95
CENTRE = (STOP + TAKE_PROFIT) / 2
TAKE_PROFIT_SHARE = 0.25
# With these shares of stops and take-profits every trade's mean is 0.
STOP_SHARE = (TAKE_PROFIT * TAKE_PROFIT_SHARE + CENTRE * (1 - TAKE_PROFIT_SHARE)) / (CENTRE - STOP)
MOVE = 3.0


@dataclass(frozen=True)
class Kind:
    """`bounded` closes between the stop and the take-profit; `move_ms` the
    length of the periods with one shared move (0: none), `path` the move
    gained between entry and exit instead; `correlation` of trades closing
    in the same hour (0: none)."""

    bounded: bool = True
    move_ms: int = 0
    path: bool = False
    correlation: float = 0.0


KINDS = {
    "independent": Kind(),
    "hour move": Kind(move_ms=HOUR_MS),
    "day move": Kind(move_ms=DAY_MS),
    "market path": Kind(path=True),
    "corr 0.05": Kind(correlation=0.05),
    "corr 0.3": Kind(correlation=0.3),
    "corr 0.6": Kind(correlation=0.6),
    "heavy": Kind(bounded=False),
}


@dataclass(frozen=True)
class Trades:
    """One entry per distinct trade and setting that takes it: `setting`
    its column (bar size, strategy, threshold order), `instrument`, `side`
    +1 long / -1 short, `entry_ms`, `exit_ms`, `roi`."""

    setting: np.ndarray
    instrument: np.ndarray
    side: np.ndarray
    entry_ms: np.ndarray
    exit_ms: np.ndarray
    roi: np.ndarray


def setting_column(bar: np.ndarray, strategy: np.ndarray, threshold: np.ndarray) -> np.ndarray:
    """The column of (bar size, strategy, threshold) numbers."""
    return (bar * len(STRATEGIES) + strategy) * len(THRESHOLDS) + threshold


def _own(rng: np.random.Generator, n: int, bounded: bool) -> np.ndarray:
    draw = rng.random(n)
    close = 4.0 * rng.standard_t(3, n)
    if bounded:
        reach = CENTRE - STOP - 0.01
        close = np.clip(close, -reach, reach)
    return np.where(draw < STOP_SHARE, STOP,
                    np.where(draw < STOP_SHARE + TAKE_PROFIT_SHARE, TAKE_PROFIT, CENTRE + close))


def _shared(rng: np.random.Generator, times: np.ndarray, length: int) -> np.ndarray:
    """One standard normal draw per period of `length` that `times` fall
    in, looked up for each time."""
    period = times // length
    first = period.min()
    draws = rng.normal(0.0, 1.0, int(period.max() - first) + 1)
    return draws[period - first]


def generate(rng: np.random.Generator, runs: int, instruments: int, kind: Kind,
             edge: dict[int, float] | None = None) -> Trades:
    """The distinct trades of `runs` daily runs over `instruments`; `edge`
    maps a setting's column to the points each of its trades gains."""
    stamps = FIRST_STAMP_MS + np.arange(runs, dtype=np.int64) * DAY_MS
    last = int(stamps[-1])
    parts = []
    for number, bar_ms in enumerate(BAR_MS):
        window = CANDLES * int(bar_ms)
        begin = np.concatenate([[stamps[0] - window], np.maximum(stamps[1:] - window, stamps[:-1])])
        span = stamps - begin
        # (runs, instruments, strategies): new trades of each run.
        count = rng.poisson(TRADE_RATE * span / window, (instruments, len(STRATEGIES), runs))
        count = np.moveaxis(count, -1, 0)
        r, i, s = np.nonzero(count)
        times = np.repeat(np.arange(len(r)), count[r, i, s])
        r, i, s = r[times], i[times], s[times]
        entry = begin[r] + (rng.random(len(r)) * span[r]).astype(np.int64) // bar_ms * bar_ms
        hold = rng.integers(1, MAX_HOLD + 1, len(r)) * bar_ms
        leave = np.minimum(entry + hold, last)
        parts.append((np.full(len(r), number), i, s, entry, leave))
    bar, inst, strategy, entry, leave = (np.concatenate(column) for column in zip(*parts))
    side = np.where(strategy == 0, 1.0, -1.0)
    n = len(bar)
    own = _own(rng, n, kind.bounded)
    roi = own
    if kind.move_ms:
        roi = own + side * MOVE * _shared(rng, leave, kind.move_ms)
    elif kind.path:
        days = np.arange(leave.max() // DAY_MS - entry.min() // DAY_MS + 2)
        level = np.concatenate([[0.0], np.cumsum(rng.normal(0.0, MOVE, len(days) - 1))])
        origin = entry.min() // DAY_MS * DAY_MS
        roi = own + side * (np.interp((leave - origin) / DAY_MS, days, level)
                            - np.interp((entry - origin) / DAY_MS, days, level))
    elif kind.correlation:
        rho = kind.correlation
        spread = float(own.std()) if n > 1 else 1.0
        roi = (np.sqrt(1 - rho) * own + np.sqrt(rho) * spread * side * _shared(rng, leave, HOUR_MS))
    confidence = rng.uniform(0.1, 0.8, n)
    reach = np.searchsorted(LEVELS, confidence, side="right")  # thresholds that keep it
    which = np.repeat(np.arange(n), reach)
    threshold = np.arange(len(which)) - np.repeat(np.cumsum(reach) - reach, reach)
    column = setting_column(bar[which], strategy[which], threshold)
    rois = np.round(roi[which], 2)
    for planted, points in (edge or {}).items():
        rois = np.where(column == planted, rois + points, rois)
    return Trades(column, inst[which], side[which], entry[which], leave[which], rois)


def instrument_sums(trades: Trades, instruments: int) -> tuple[np.ndarray, np.ndarray]:
    """(sums, counts), instruments x settings: each instrument's ROI and
    number of trades per setting, the matrix the sign-flip test reads."""
    cell = trades.instrument * SETTINGS + trades.setting
    size = instruments * SETTINGS
    sums = np.bincount(cell, weights=trades.roi, minlength=size).reshape(instruments, SETTINGS)
    counts = np.bincount(cell, minlength=size).reshape(instruments, SETTINGS).astype(np.float64)
    return sums, counts
