"""The figures of the report, computed from a Selection.

Sums of ROI and drawdown are exactly rounded (math.fsum), so a mean does not
change by a digit when the same files are read in another order.
"""

import math
from dataclasses import dataclass

import numpy as np
import pandas as pd

from . import reading, records, runs, stats

COMBINATION = ["strategy", "interval", "threshold"]

BOARD_COLUMNS = [
    "rank", "strategy", "interval", "threshold", "threshold_high", "rows", "instruments", "runs",
    "trades", "traded_share", "wins", "losses", "win_rate", "mean_realized_roi_pct",
    "roi_ci_low_pct", "roi_ci_high_pct", "mean_roi_per_day_pct", "median_realized_roi_pct",
    "positive_share", "mean_max_drawdown_pct",
]


def exact_sums(codes: np.ndarray, values: np.ndarray, groups: int) -> np.ndarray:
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


def win_rate(wins: np.ndarray, trades: np.ndarray) -> np.ndarray:
    """wins / trades, missing where there was no trade."""
    trades = np.asarray(trades, dtype=np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(trades > 0, np.asarray(wins, dtype=np.float64) / trades, np.nan)


def settings(rows: pd.DataFrame) -> tuple[pd.DataFrame, np.ndarray]:
    """The settings (strategy, interval, threshold) of `rows` in key order,
    and each row's setting number."""
    grouper = rows.groupby(COMBINATION, observed=True, sort=True)
    keys = grouper.size().index.to_frame(index=False)
    return keys, grouper.ngroup().to_numpy()


def unit_matrix(unit_codes: np.ndarray, units: int, codes: np.ndarray, count: int,
                values: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """(sums, counts), units x settings: the sum of `values` and the number
    of rows for each unit (instrument, run...) and setting."""
    flat = np.asarray(unit_codes, dtype=np.int64) * count + np.asarray(codes, dtype=np.int64)
    sums = np.bincount(flat, weights=values, minlength=units * count).reshape(units, count)
    counts = np.bincount(flat, minlength=units * count).reshape(units, count).astype(np.float64)
    return sums, counts


def instrument_matrix(rows: pd.DataFrame) -> tuple[pd.DataFrame, np.ndarray, np.ndarray]:
    """(keys, sums, counts): the settings and their ROI sums and row counts
    per instrument, the input of the statistics (see stats)."""
    keys, codes = settings(rows)
    instruments = rows["inst_id"].astype(str).factorize()[0]
    sums, counts = unit_matrix(instruments, int(instruments.max()) + 1 if len(rows) else 0,
                               codes, len(keys), rows["realized_roi_pct"].to_numpy())
    return keys, sums, counts


def same_as_previous(rows: pd.DataFrame, keys: pd.DataFrame, codes: np.ndarray) -> np.ndarray:
    """Per setting: whether its rows are identical (ROI and trades on every
    instrument and run) to those of the next lower threshold of its
    strategy and bar size. Low thresholds often accept the same entries."""
    units = rows.groupby(["run", "inst_id"], observed=True).ngroup().to_numpy()
    shape = (int(units.max()) + 1, len(keys))
    roi = np.full(shape, np.nan)
    trades = np.full(shape, -1)
    roi[units, codes] = rows["realized_roi_pct"].to_numpy()
    trades[units, codes] = rows["trades"].to_numpy()
    same = np.zeros(len(keys), dtype=bool)
    pair = ((keys["strategy"].to_numpy()[1:] == keys["strategy"].to_numpy()[:-1])
            & (keys["interval"].to_numpy()[1:] == keys["interval"].to_numpy()[:-1]))
    equal_roi = ((roi[:, 1:] == roi[:, :-1]) | (np.isnan(roi[:, 1:]) & np.isnan(roi[:, :-1]))).all(0)
    same[1:] = pair & equal_roi & (trades[:, 1:] == trades[:, :-1]).all(0)
    return same


def leaderboard(rows: pd.DataFrame, analysis: stats.Analysis | None = None) -> pd.DataFrame:
    """One line per (strategy, interval, threshold) over every instrument
    and run of `rows`, best mean realised ROI first (ties: larger positive
    share, then strategy, bar size and threshold order). Thresholds whose
    rows are identical form one line, from `threshold` to `threshold_high`.
    Columns: BOARD_COLUMNS; win_rate is missing where no trade was made;
    the interval comes from `analysis` (stats.analyse of instrument_matrix,
    computed when not given)."""
    if rows.empty:
        return pd.DataFrame(columns=BOARD_COLUMNS)
    grouper, codes, board = _grouped(rows, COMBINATION)
    if analysis is None:
        _, sums, counts = instrument_matrix(rows)
        analysis = stats.analyse(sums, counts)
    board["instruments"] = grouper["inst_id"].nunique()
    board["runs"] = grouper["run"].nunique()
    board["median_realized_roi_pct"] = grouper["realized_roi_pct"].median()
    count = board["rows"].to_numpy()
    positive = np.bincount(codes, weights=rows["realized_roi_pct"].to_numpy() > 0, minlength=len(board))
    board["positive_share"] = positive / count
    traded = np.bincount(codes, weights=rows["trades"].to_numpy() > 0, minlength=len(board))
    board["traded_share"] = traded / count
    candles = np.bincount(codes, weights=rows["candles"].to_numpy(), minlength=len(board)) / count
    board = board.reset_index()
    return finish_leaderboard(board, analysis, candles, same_as_previous(rows, board[COMBINATION], codes))


def finish_leaderboard(table: pd.DataFrame, analysis: stats.Analysis, candles: np.ndarray,
                       same: np.ndarray) -> pd.DataFrame:
    """The leaderboard's last steps, over result files and over the store
    alike. `table` has one line per setting in analysis's column order, with
    the per-setting sums and shares; `candles` is each line's mean candle
    count and `same` marks a line whose rows equal the line before's. Adds
    the win rate, interval and per-day mean, merges equal thresholds into
    one line, ranks and returns BOARD_COLUMNS."""
    table["win_rate"] = win_rate(table["wins"], table["trades"])
    table["roi_ci_low_pct"] = analysis.low
    table["roi_ci_high_pct"] = analysis.high
    minutes = np.array([records.bar_minutes(str(i)) for i in table["interval"]])
    with np.errstate(divide="ignore", invalid="ignore"):
        table["mean_roi_per_day_pct"] = table["mean_realized_roi_pct"] / (candles * minutes / 1440)
    first = np.cumsum(~same) - 1
    table["threshold_high"] = table.groupby(first)["threshold"].transform("max")
    table = table[~same]
    table = table.sort_values(["mean_realized_roi_pct", "positive_share"],
                              ascending=[False, False], kind="stable").reset_index(drop=True)
    table["rank"] = np.arange(1, len(table) + 1)
    return table[BOARD_COLUMNS]


@dataclass
class Heatmap:
    """Bar size (rows) by threshold (columns) for one strategy."""

    strategy: str
    intervals: list
    thresholds: list
    mean_roi: list
    trades: list


def heatmaps(board: pd.DataFrame) -> list[Heatmap]:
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


MIN_TRADES = 5


def best_per_instrument(rows: pd.DataFrame, board: pd.DataFrame,
                        min_trades: int = MIN_TRADES) -> pd.DataFrame:
    """Per instrument, the combination with the highest mean realised ROI
    over the instrument's rows among those with at least `min_trades`
    trades there (a best of many settings on a handful of trades is luck);
    ties go to the better-ranked combination. Instruments without such a
    combination are left out. Columns: inst_id, strategy, interval,
    threshold, rows, trades, win_rate, mean_realized_roi_pct,
    mean_max_drawdown_pct; best first."""
    columns = ["inst_id"] + COMBINATION + ["rows", "trades", "win_rate",
                                          "mean_realized_roi_pct", "mean_max_drawdown_pct"]
    if rows.empty:
        return pd.DataFrame(columns=columns)
    _, _, table = _grouped(rows, ["inst_id"] + COMBINATION)
    table = table.reset_index()
    table = table[table["trades"] >= min_trades]
    table["win_rate"] = win_rate(table["wins"], table["trades"])
    table["rank"] = board_ranks(table, board)
    table = table.sort_values(["inst_id", "mean_realized_roi_pct", "rank"],
                              ascending=[True, False, True], kind="stable")
    best = table.drop_duplicates("inst_id")
    best = best.sort_values(["mean_realized_roi_pct", "inst_id"], ascending=[False, True],
                            kind="stable")
    return best[columns].reset_index(drop=True)


def board_ranks(table: pd.DataFrame, board: pd.DataFrame) -> np.ndarray:
    """The board rank of each setting of `table`; a threshold inside a
    line's range takes that line's rank."""
    ranks = np.full(len(table), len(board) + 1)
    strategy, interval = table["strategy"].astype(str).to_numpy(), table["interval"].astype(str).to_numpy()
    threshold = table["threshold"].to_numpy()
    for line in board.itertuples(index=False):
        inside = ((strategy == str(line.strategy)) & (interval == str(line.interval))
                  & (threshold >= line.threshold) & (threshold <= line.threshold_high))
        ranks[inside] = line.rank
    return ranks


@dataclass
class FailureGroup:
    text: str
    count: int
    instruments: int
    intervals: list
    examples: list


NO_TEXT = "(no error text)"


def failure_groups(failures: pd.DataFrame, examples: int = 3) -> list[FailureGroup]:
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
    hold_edges: list  # holding time in hours: bin edges, and counts per strategy
    hold_counts: dict
    mfe_edges: list
    mae_edges: list
    mfe_mae: list  # counts[mae bin][mfe bin]


def trade_facts(trades: pd.DataFrame) -> TradeFacts | None:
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
    # Bars of 1 minute and of 2 hours are not comparable; hours are.
    minutes = trades["interval"].astype(str).map(records.bar_minutes).astype(float).to_numpy()
    hours = trades["hold_bars"].to_numpy() * minutes / 60
    hold_edges = _edges(hours, bins=40)
    for strategy in sorted(strategies.unique()):
        mine = (strategies == strategy).to_numpy()
        roi_counts[strategy] = np.histogram(np.clip(roi[mine], edges[0], edges[-1]), edges)[0].tolist()
        hold_counts[strategy] = np.histogram(np.clip(hours[mine], hold_edges[0], hold_edges[-1]),
                                             hold_edges)[0].tolist()

    mfe = trades["mfe_roi_pct"].to_numpy()
    mae = trades["mae_roi_pct"].to_numpy()
    mfe_edges = _edges(mfe, bins=40)
    mae_edges = _edges(mae, bins=40)
    counts, _, _ = np.histogram2d(np.clip(mae, mae_edges[0], mae_edges[-1]),
                                  np.clip(mfe, mfe_edges[0], mfe_edges[-1]),
                                  bins=[mae_edges, mfe_edges])
    return TradeFacts(len(trades), exits, edges.tolist(), roi_counts, hold_edges.tolist(), hold_counts,
                      mfe_edges.tolist(), mae_edges.tolist(), counts.astype(int).tolist())


def _edges(values: np.ndarray, width: float | None = None, bins: int | None = None) -> np.ndarray:
    """Histogram edges over the bulk of `values` (0.5th to 99.5th
    percentile); values beyond are counted in the outer bins."""
    low, high = np.percentile(values, [0.5, 99.5])
    return edges_between(low, high, width=width, bins=bins)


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
    return np.linspace(low, high, bins + 1)


def stability(rows: pd.DataFrame, board: pd.DataFrame, top: int = 5) -> pd.DataFrame | None:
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
    repeats: list
    failed: int
    failed_instruments: int
    trades: int
    files: int
    empty_files: list


def overview(data: reading.Records, selection: runs.Selection) -> Overview:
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
        repeats=list(selection.repeats),
        failed=len(failures),
        failed_instruments=failures["inst_id"].nunique(),
        trades=len(selection.trades),
        files=len(data.files),
        empty_files=list(data.empty_files),
    )


def forward_inputs(rows: pd.DataFrame, trades: pd.DataFrame, keys: pd.DataFrame,
                   cost: float = 0.0) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """The arrays forward.validate takes (runs x settings of `keys`): each
    run's row ROI sums and row counts, and the ROI sums of its trades that
    entered at or after the latest stamp of the run before it, net of
    `cost` points a trade, over its row counts; a run none of whose trades
    is that new has no new data, and 0 rows out of sample. `rows` must
    already be net of the same cost."""
    runs = len(rows["run"].cat.categories)
    number = {(str(s), str(i), float(t)): k for k, (s, i, t) in
              enumerate(keys[COMBINATION].itertuples(index=False))}

    def setting_codes(frame: pd.DataFrame) -> np.ndarray:
        triples = zip(frame["strategy"].astype(str), frame["interval"].astype(str), frame["threshold"])
        return np.array([number.get((s, i, float(t)), -1) for s, i, t in triples], dtype=np.int64)

    codes = setting_codes(rows)
    run_codes = rows["run"].cat.codes.to_numpy()
    in_sums, in_counts = unit_matrix(run_codes, runs, codes, len(keys),
                                     rows["realized_roi_pct"].to_numpy())
    # The newest data each run had: its latest stamp, in milliseconds.
    latest = np.full(runs, np.iinfo(np.int64).max)
    for stamp, code in rows[["run_at", "run"]].astype(object).drop_duplicates().itertuples(index=False):
        ms = int(records.run_instant(stamp).timestamp() * 1000)
        position = rows["run"].cat.categories.get_loc(code)
        latest[position] = ms if latest[position] == np.iinfo(np.int64).max else max(latest[position], ms)
    trade_runs = pd.Categorical(trades["run"].astype(object), rows["run"].cat.categories).codes
    trade_codes = setting_codes(trades)
    cutoff = np.where(trade_runs >= 1, latest[np.maximum(trade_runs - 1, 0)], np.iinfo(np.int64).max)
    fresh = (trade_runs >= 1) & (trade_codes >= 0) & (trades["entry_time"].to_numpy() >= cutoff)
    out_sums, _ = unit_matrix(trade_runs[fresh], runs, trade_codes[fresh], len(keys),
                              trades["realized_roi_pct"].to_numpy()[fresh] - cost)
    has_new = np.bincount(trade_runs[fresh], minlength=runs) > 0
    return in_sums, in_counts, out_sums, in_counts * has_new[:, None]
