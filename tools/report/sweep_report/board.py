"""The figures of the report, computed from a Selection.

Sums of ROI and drawdown are exactly rounded (math.fsum), so a mean does not
change by a digit when the same files are read in another order.
"""

import math
from dataclasses import dataclass

import numpy as np
import pandas as pd

from . import records

COMBINATION = ["strategy", "interval", "threshold"]

BOARD_COLUMNS = [
    "rank", "strategy", "interval", "threshold", "rows", "instruments", "runs",
    "trades", "wins", "losses", "win_rate", "mean_realized_roi_pct",
    "median_realized_roi_pct", "positive_share", "mean_max_drawdown_pct",
]


def exact_sums(codes, values, groups):
    """The exactly rounded sum of `values` for each group number 0..groups-1
    that `codes` assigns to them."""
    order = np.argsort(codes, kind="stable")
    bounds = np.searchsorted(codes[order], np.arange(groups + 1))
    ordered = values[order].tolist()
    return np.array([math.fsum(ordered[bounds[i]:bounds[i + 1]]) for i in range(groups)],
                    dtype=np.float64)


def _grouped(rows, keys):
    """Per group of `keys`: rows, trades, wins, losses and the exact mean of
    realized_roi_pct and max_drawdown_pct, in key order."""
    grouper = rows.groupby(keys, observed=True, sort=True)
    table = grouper.agg(rows=("realized_roi_pct", "size"), trades=("trades", "sum"),
                        wins=("wins", "sum"), losses=("losses", "sum"))
    codes = grouper.ngroup().to_numpy()
    count = table["rows"].to_numpy()
    table["mean_realized_roi_pct"] = exact_sums(codes, rows["realized_roi_pct"].to_numpy(),
                                               len(table)) / count
    table["mean_max_drawdown_pct"] = exact_sums(codes, rows["max_drawdown_pct"].to_numpy(),
                                               len(table)) / count
    return grouper, codes, table


def _win_rate(wins, trades):
    """wins / trades, missing where there was no trade."""
    trades = np.asarray(trades, dtype=np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(trades > 0, np.asarray(wins, dtype=np.float64) / trades, np.nan)


def leaderboard(rows):
    """One line per (strategy, interval, threshold) over every instrument
    and run of `rows`, best mean realised ROI first (ties: larger positive
    share, then strategy, bar size and threshold order). Columns:
    BOARD_COLUMNS; win_rate is missing where no trade was made."""
    if rows.empty:
        return pd.DataFrame(columns=BOARD_COLUMNS)
    grouper, codes, board = _grouped(rows, COMBINATION)
    board["instruments"] = grouper["inst_id"].nunique()
    board["runs"] = grouper["run"].nunique()
    board["median_realized_roi_pct"] = grouper["realized_roi_pct"].median()
    positive = np.bincount(codes, weights=rows["realized_roi_pct"].to_numpy() > 0,
                           minlength=len(board))
    board["positive_share"] = positive / board["rows"].to_numpy()
    board["win_rate"] = _win_rate(board["wins"], board["trades"])
    board = board.reset_index()
    board = board.sort_values(["mean_realized_roi_pct", "positive_share"],
                              ascending=[False, False], kind="stable").reset_index(drop=True)
    board["rank"] = np.arange(1, len(board) + 1)
    return board[BOARD_COLUMNS]


@dataclass
class Heatmap:
    """Bar size (rows) by threshold (columns) for one strategy."""

    strategy: str
    intervals: list
    thresholds: list
    mean_roi: list
    trades: list


def heatmaps(board):
    """One Heatmap per strategy, bar sizes by duration, thresholds
    ascending; cells without a row are None."""
    maps = []
    for strategy in sorted(board["strategy"].astype(str).unique()):
        part = board[board["strategy"].astype(str) == strategy]
        intervals = sorted(part["interval"].astype(str).unique(), key=records.bar_minutes)
        thresholds = sorted(part["threshold"].unique())
        roi = part.pivot(index="interval", columns="threshold", values="mean_realized_roi_pct")
        trades = part.pivot(index="interval", columns="threshold", values="trades")
        roi.index = roi.index.astype(str)
        trades.index = trades.index.astype(str)
        roi = roi.reindex(index=intervals, columns=thresholds)
        trades = trades.reindex(index=intervals, columns=thresholds)
        maps.append(Heatmap(strategy, intervals, [float(t) for t in thresholds],
                            _cells(roi), _cells(trades)))
    return maps


def _cells(table):
    return [[None if pd.isna(v) else float(v) for v in row] for row in table.to_numpy()]


def best_per_instrument(rows, board):
    """Per instrument, the combination with the highest mean realised ROI
    over the instrument's rows (ties go to the better-ranked combination).
    Columns: inst_id, strategy, interval, threshold, rows, trades, win_rate,
    mean_realized_roi_pct, mean_max_drawdown_pct; best first."""
    columns = ["inst_id"] + COMBINATION + ["rows", "trades", "win_rate",
                                          "mean_realized_roi_pct", "mean_max_drawdown_pct"]
    if rows.empty:
        return pd.DataFrame(columns=columns)
    _, _, table = _grouped(rows, ["inst_id"] + COMBINATION)
    table = table.reset_index()
    table["win_rate"] = _win_rate(table["wins"], table["trades"])
    ranks = _rank_of(board)
    table["rank"] = [ranks[k] for k in zip(table["strategy"].astype(str),
                                           table["interval"].astype(str), table["threshold"])]
    table = table.sort_values(["inst_id", "mean_realized_roi_pct", "rank"],
                              ascending=[True, False, True], kind="stable")
    best = table.drop_duplicates("inst_id")
    best = best.sort_values(["mean_realized_roi_pct", "inst_id"], ascending=[False, True],
                            kind="stable")
    return best[columns].reset_index(drop=True)


def _rank_of(board):
    return {(str(s), str(i), t): r for s, i, t, r in
            zip(board["strategy"], board["interval"], board["threshold"], board["rank"])}


@dataclass
class FailureGroup:
    text: str
    count: int
    instruments: int
    intervals: list
    examples: list


NO_TEXT = "(no error text)"


def failure_groups(failures, examples=3):
    """Failed downloads grouped by error text, most frequent first: how
    many, how many instruments, which bar sizes, and a few examples
    ("INSTRUMENT BAR at RUN_STAMP")."""
    if failures.empty:
        return []
    texts = failures["error"].astype(object).where(failures["error"].notna(), NO_TEXT)
    groups = []
    for text, part in failures.groupby(texts, sort=False):
        intervals = sorted(part["interval"].astype(str).unique(), key=records.bar_minutes)
        shown = [f"{i} {b} at {r}" for i, b, r in
                 zip(part["inst_id"][:examples], part["interval"][:examples], part["run_at"][:examples])]
        groups.append(FailureGroup(text, len(part), part["inst_id"].nunique(), intervals, shown))
    groups.sort(key=lambda g: (-g.count, g.text))
    return groups


@dataclass
class TradeFacts:
    """Trade-level distributions, all already binned."""

    count: int
    exit_reasons: pd.DataFrame  # bar size x exit reason, counts
    roi_edges: list  # trade ROI histogram: bin edges, and counts per strategy
    roi_counts: dict
    hold_counts: dict  # strategy -> (bars, counts)
    mfe_edges: list
    mae_edges: list
    mfe_mae: list  # counts[mae bin][mfe bin]


def trade_facts(trades):
    """Binned distributions of `trades`, or None when there is none."""
    if trades.empty:
        return None
    exits = pd.crosstab(trades["interval"], trades["exit_reason"].astype(str))
    exits = exits.reindex(columns=[r for r in records.EXIT_REASONS if r in exits.columns])
    exits.index = exits.index.astype(str)

    roi = trades["realized_roi_pct"].to_numpy()
    edges = _edges(roi, width=1.0)
    strategies = trades["strategy"].astype(str)
    roi_counts, hold_counts = {}, {}
    for strategy in sorted(strategies.unique()):
        mine = (strategies == strategy).to_numpy()
        roi_counts[strategy] = np.histogram(np.clip(roi[mine], edges[0], edges[-1]), edges)[0].tolist()
        held = trades["hold_bars"][mine].value_counts().sort_index()
        hold_counts[strategy] = (held.index.tolist(), held.tolist())

    mfe = trades["mfe_roi_pct"].to_numpy()
    mae = trades["mae_roi_pct"].to_numpy()
    mfe_edges = _edges(mfe, bins=40)
    mae_edges = _edges(mae, bins=40)
    counts, _, _ = np.histogram2d(np.clip(mae, mae_edges[0], mae_edges[-1]),
                                  np.clip(mfe, mfe_edges[0], mfe_edges[-1]),
                                  bins=[mae_edges, mfe_edges])
    return TradeFacts(len(trades), exits, edges.tolist(), roi_counts, hold_counts,
                      mfe_edges.tolist(), mae_edges.tolist(), counts.astype(int).tolist())


def _edges(values, width=None, bins=None):
    """Histogram edges over the bulk of `values` (0.5th to 99.5th
    percentile); values beyond are counted in the outer bins."""
    low, high = np.percentile(values, [0.5, 99.5])
    if width:
        low, high = math.floor(low / width) * width, math.ceil(high / width) * width
        if high <= low:
            high = low + width
        count = int(round((high - low) / width))
        return np.linspace(low, high, min(count, 200) + 1)
    if high <= low:
        high = low + 1
    return np.linspace(low, high, bins + 1)


def stability(rows, board, top=5):
    """Mean realised ROI of the `top` leaderboard combinations in each run:
    a frame with one row per run (oldest first) and one column per
    combination ("strategy interval threshold"); None with fewer than two
    runs."""
    runs = rows["run"].cat.categories if len(rows) else []
    if len(runs) < 2 or board.empty:
        return None
    _, _, table = _grouped(rows, ["run"] + COMBINATION)
    table = table.reset_index()
    columns = {}
    for _, best in board.head(top).iterrows():
        label = f"{best['strategy']} {best['interval']} {records.shortest(best['threshold'])}"
        mine = table[(table["strategy"].astype(str) == str(best["strategy"]))
                     & (table["interval"].astype(str) == str(best["interval"]))
                     & (table["threshold"] == best["threshold"])]
        series = pd.Series(mine["mean_realized_roi_pct"].to_numpy(),
                           index=mine["run"].astype(str))
        columns[label] = series.reindex([str(r) for r in runs])
    return pd.DataFrame(columns)


@dataclass
class Overview:
    runs: list
    all_runs: list
    hosts: int
    shards: int
    instruments: int
    combinations: int
    rows: int
    duplicates: int
    failed: int
    failed_instruments: int
    trades: int
    files: int
    empty_files: list


def overview(data, selection):
    """The counts of the report's opening paragraph."""
    rows, failures = selection.rows, selection.failures
    lines = pd.concat([rows[["run_at", "host", "source", "inst_id"]],
                       failures[["run_at", "host", "source", "inst_id"]]]).astype(object)
    return Overview(
        runs=list(selection.runs),
        all_runs=list(selection.all_runs),
        hosts=lines["host"].nunique(),
        shards=len(lines[["run_at", "host", "source"]].drop_duplicates()),
        instruments=lines["inst_id"].nunique(),
        combinations=len(rows[COMBINATION].drop_duplicates()) if len(rows) else 0,
        rows=len(rows),
        duplicates=selection.duplicates,
        failed=len(failures),
        failed_instruments=failures["inst_id"].nunique(),
        trades=len(selection.trades),
        files=len(data.files),
        empty_files=list(data.empty_files),
    )
