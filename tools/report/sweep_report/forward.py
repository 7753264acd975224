"""Forward validation over the run history: before each run, choose the
settings that did best on the runs before it, then see how they do on it.

In and out of sample are measured the same way, on each run's new data
only: the trades that entered in its own period (for the first run its whole
window, for a later one after the latest stamp of the run before), per trade
and per day of the new bars. A run's window overlaps the run before's (300
two-hour bars are 25 days), so whole windows in sample against new trades
out of sample would compare unlike horizons: a real edge would seem to
shrink.

The choice before a run is the leaderboard's over the runs before it: the
best mean row ROI.

Contract: `row_sums` and `row_counts` (the row ROI sums and row counts per
run and setting) and FreshData's arrays have shape (runs, settings), runs
oldest first. FreshData holds, per run and setting, the ROI sum of its new
trades, their number, the sum of their squared ROI and the days of new bars
summed over its rows (0 for a run that holds no new data). A setting
missing from a run has 0s.
"""

from dataclasses import dataclass

import numpy as np
import pandas as pd

# Two-sided 95 % interval of a mean from its standard error.
Z95 = 1.959963984540054
# Fewer trades give no interval: their spread says too little (two trades
# that both took full profit would give an interval of no width).
MIN_INTERVAL_TRADES = 10


@dataclass
class FreshData:
    """The new data of each run, per setting (see the module's contract)."""

    sums: np.ndarray
    trades: np.ndarray
    squares: np.ndarray
    days: np.ndarray


@dataclass
class ForwardLine:
    """One run scored on the choice made before it: the columns of the
    chosen settings; their trades pooled in sample (the runs before) and
    out of sample (this run): mean ROI per trade, trades, mean ROI per day
    of new bars; the 95 % intervals of both means per trade (a persistent
    edge keeps its size: the in-sample mean lies within the out-of-sample
    interval about as often as the interval holds the truth); the
    chosen settings' ranks among all settings by mean per trade on this run
    (1 is best) and the rank correlation of all settings between the two.
    Out-of-sample figures are NaN and ranks None when the run holds no new
    data (`fresh` False)."""

    run: str
    chosen: list
    in_sample_mean: float
    in_sample_low: float
    in_sample_high: float
    in_sample_trades: int
    in_sample_per_day: float
    out_of_sample_mean: float
    out_of_sample_low: float
    out_of_sample_high: float
    out_of_sample_trades: int
    out_of_sample_per_day: float
    out_of_sample_ranks: list
    rank_correlation: float
    fresh: bool


def rank_correlation(a: np.ndarray, b: np.ndarray) -> float:
    """Spearman's correlation over the pairs where both are numbers; NaN
    with fewer than 3 pairs or a constant side."""
    both = np.isfinite(a) & np.isfinite(b)
    if both.sum() < 3:
        return float("nan")
    ra = pd.Series(a[both]).rank().to_numpy()
    rb = pd.Series(b[both]).rank().to_numpy()
    if ra.std() == 0 or rb.std() == 0:
        return float("nan")
    return float(np.corrcoef(ra, rb)[0, 1])


def _ratio(top: np.ndarray | float, bottom: np.ndarray | float) -> np.ndarray:
    top, bottom = np.asarray(top, dtype=np.float64), np.asarray(bottom, dtype=np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(bottom > 0, top / np.where(bottom > 0, bottom, 1), np.nan)


def interval(total: float, squares: float, count: int) -> tuple[float, float]:
    """The 95 % interval (normal) of the mean of `count` values whose sum is
    `total` and sum of squares `squares`; NaN with fewer than
    MIN_INTERVAL_TRADES values."""
    if count < MIN_INTERVAL_TRADES:
        return float("nan"), float("nan")
    mean = total / count
    variance = max((squares - count * mean * mean) / (count - 1), 0.0)
    half = Z95 * float(np.sqrt(variance / count))
    return mean - half, mean + half


def _distinct(ranked: list[int], sums: np.ndarray, counts: np.ndarray, top: int) -> list[int]:
    """The first `top` of `ranked` whose columns of `sums` and `counts` differ
    from those of every setting taken before them (thresholds that accepted
    the same entries are one choice)."""
    taken: list[int] = []
    for k in ranked:
        if not any(np.array_equal(sums[:, k], sums[:, c]) and np.array_equal(counts[:, k], counts[:, c])
                   for c in taken):
            taken.append(k)
            if len(taken) == top:
                break
    return taken


def validate(row_sums: np.ndarray, row_counts: np.ndarray, data: FreshData, runs: list,
             top: int) -> list[ForwardLine]:
    """One ForwardLine per run after the first. The choice ranks settings by
    mean row ROI over the runs before (ties to the lower column) among those
    with a new trade there; ranks out of sample (by mean a trade) count the
    settings strictly better plus one."""
    lines = []
    for j in range(1, len(runs)):
        sums, trades = data.sums[:j].sum(axis=0), data.trades[:j].sum(axis=0)
        before = _ratio(sums, trades)
        board = _ratio(row_sums[:j].sum(axis=0), row_counts[:j].sum(axis=0))
        ranked = [int(k) for k in np.argsort(-np.nan_to_num(board, nan=-np.inf), kind="stable")
                  if np.isfinite(board[k]) and np.isfinite(before[k])]
        chosen = _distinct(ranked, row_sums[:j], row_counts[:j], top)
        if not chosen:
            continue
        fresh = bool(data.days[j].sum() > 0)
        after = _ratio(data.sums[j], data.trades[j]) if fresh else np.full(len(before), np.nan)
        scored = after[np.isfinite(after)]
        ranks = [int((scored > after[k]).sum()) + 1 if np.isfinite(after[k]) else None
                 for k in chosen]
        count = int(trades[chosen].sum())
        total = float(sums[chosen].sum())
        low, high = interval(total, float(data.squares[:j, chosen].sum()), count)
        out_count = int(data.trades[j, chosen].sum())
        out_total = float(data.sums[j, chosen].sum())
        out_days = float(data.days[j, chosen].sum())
        out_low, out_high = interval(out_total, float(data.squares[j, chosen].sum()), out_count) \
            if fresh else (float("nan"), float("nan"))
        lines.append(ForwardLine(
            run=runs[j], chosen=chosen, in_sample_mean=total / count, in_sample_low=low,
            in_sample_high=high, in_sample_trades=count,
            in_sample_per_day=float(_ratio(total, data.days[:j, chosen].sum())),
            out_of_sample_mean=float(_ratio(out_total, out_count)) if fresh else float("nan"),
            out_of_sample_low=out_low, out_of_sample_high=out_high, out_of_sample_trades=out_count,
            out_of_sample_per_day=float(_ratio(out_total, out_days)) if fresh else float("nan"),
            out_of_sample_ranks=ranks, rank_correlation=rank_correlation(before, after),
            fresh=fresh))
    return lines
