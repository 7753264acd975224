"""The report's tables, computed from the model (model.Aggregates) and
so the same over result files and over the history store: the leaderboard,
the best setting per instrument, the heatmaps and the run-by-run table.
"""

from collections.abc import Iterable
from dataclasses import dataclass

import numpy as np
import pandas as pd

from . import columns, costs, forward, inference, model, records, stats

COMBINATION = model.SETTING

# The leaderboard frame's columns: those of the one table of columns.
BOARD_COLUMNS = columns.NAMES
# A line is marked when more than this share of its mean comes from trades
# closed at the end of the window, on the candle still forming.
WINDOW_END_MARK = 0.5


def win_rate(wins: np.ndarray, trades: np.ndarray) -> np.ndarray:
    """wins / trades, missing where there was no trade."""
    trades = np.asarray(trades, dtype=np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(trades > 0, np.asarray(wins, dtype=np.float64) / trades, np.nan)


def instrument_matrix(agg: model.Aggregates) -> tuple[np.ndarray, np.ndarray]:
    """(sums, counts), instruments x settings: the input of the statistics
    (see stats and inference)."""
    return model.matrix(agg.by_instrument, len(agg.instruments), len(agg.settings))


def leaderboard(agg: model.Aggregates, analysis: stats.Analysis | None = None,
                tested: inference.Inference | None = None) -> pd.DataFrame:
    """One line per (strategy, interval, threshold) over every instrument
    and run, best mean realised ROI first (ties: larger positive share, then
    key order). Thresholds whose rows are identical form a group: each
    keeps its line, `same_as_threshold` names the group's first threshold
    and `threshold_high` its last, and they share the group's rank (see
    merged); lines without a trade come after all others. Columns:
    BOARD_COLUMNS; win_rate is missing where no trade was made; the 95 %
    interval comes from `analysis` (stats.analyse of
    instrument_matrix), the simultaneous interval and beats_chance from
    `tested` (inference.analyse of it); each is computed when not given."""
    settings = agg.settings
    if settings.empty:
        return pd.DataFrame(columns=BOARD_COLUMNS)
    if analysis is None:
        analysis = stats.analyse(*instrument_matrix(agg))
    if tested is None:
        tested = inference.analyse(*instrument_matrix(agg))
    table = settings[COMBINATION + ["rows", "trades", "wins", "losses"]].copy()
    count = settings["rows"].to_numpy()
    table["mean_realized_roi_pct"] = settings["roi_sum"].to_numpy() / count
    table["mean_max_drawdown_pct"] = settings["dd_sum"].to_numpy() / count
    table["instruments"] = np.bincount(agg.by_instrument["setting"], minlength=len(settings))
    table["runs"] = np.bincount(agg.by_run["setting"], minlength=len(settings))
    table["median_realized_roi_pct"] = settings["median"].to_numpy()
    table["positive_share"] = settings["positive"].to_numpy() / count
    table["traded_share"] = settings["traded"].to_numpy() / count
    candles = settings["candles"].to_numpy(np.float64) / count
    ended = agg.window_end
    if ended is None:
        table["window_end_share"] = table["window_end_roi_pct"] = np.nan
    else:
        table["window_end_share"] = _share(ended["trades"].to_numpy(), settings["trades"].to_numpy())
        table["window_end_roi_pct"] = ended["roi_sum"].to_numpy() / count
    table["costs"] = costs.label(agg.charged)
    return _finish(table, analysis, tested, candles, settings["same"].to_numpy(bool))


def _share(part: np.ndarray, whole: np.ndarray) -> np.ndarray:
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(whole > 0, part / np.where(whole > 0, whole, 1), np.nan)


def line_of(board: pd.DataFrame, keys: pd.DataFrame, column: int) -> pd.Series:
    """The leaderboard line of the setting in column `column` of `keys`:
    thresholds with identical rows share one."""
    key = keys.iloc[column]
    return board[(board["strategy"] == key["strategy"]) & (board["interval"] == key["interval"])
                 & (board["threshold"] <= key["threshold"])
                 & (board["threshold_high"] >= key["threshold"])].iloc[0]


def left_out(tested: inference.Inference) -> list[int]:
    """The settings left out of the test and of best; none when the inputs
    have too few instruments (the note says so for every setting at once)."""
    if tested.too_few:
        return []
    return [k for k, reason in enumerate(tested.excluded) if reason is not None]


def window_end_marked(board: pd.DataFrame) -> np.ndarray:
    """The lines of `board` more than WINDOW_END_MARK of whose mean comes
    from trades closed at the end of the window (False without trades)."""
    mean = board["mean_realized_roi_pct"].to_numpy(np.float64)
    part = board["window_end_roi_pct"].to_numpy(np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.nan_to_num(np.where(mean != 0, part / mean, 0.0), nan=0.0) > WINDOW_END_MARK


def _finish(table: pd.DataFrame, analysis: stats.Analysis, tested: inference.Inference,
            candles: np.ndarray, same: np.ndarray) -> pd.DataFrame:
    """The leaderboard's last steps. `table` has one line per setting in the
    analyses' column order, with the per-setting sums and shares; `candles`
    is each line's mean candle count and `same` marks a line whose rows
    equal the line before's. Adds the win rate, the intervals, beats_chance
    and the per-day mean (see per_day), groups equal thresholds, ranks and
    returns BOARD_COLUMNS."""
    table["win_rate"] = win_rate(table["wins"], table["trades"])
    table["roi_ci_low_pct"] = analysis.low
    table["roi_ci_high_pct"] = analysis.high
    table["simultaneous_ci_low_pct"] = tested.simultaneous_low
    table["simultaneous_ci_high_pct"] = tested.simultaneous_high
    table["beats_chance"] = tested.beats_chance
    table["mean_roi_per_day_pct"] = per_day(table["mean_realized_roi_pct"].to_numpy(), candles,
                                            table["interval"])
    first = np.cumsum(~same) - 1
    table["threshold_high"] = table.groupby(first)["threshold"].transform("max")
    table["same_as_threshold"] = table.groupby(first)["threshold"].transform("min")
    # A line without a trade has a mean of 0 that is no result: it goes
    # after every line that traded, losing ones too. A group's lines are
    # equal in every key and next to each other in key order, so the stable
    # sort keeps them together.
    table["_traded"] = table["trades"] > 0
    table = table.sort_values(["_traded", "mean_realized_roi_pct", "positive_share"],
                              ascending=[False, False, False], kind="stable").reset_index(drop=True)
    table["rank"] = np.cumsum(table["threshold"] == table["same_as_threshold"])
    return table[BOARD_COLUMNS]


def per_day(mean: np.ndarray, candles: np.ndarray, intervals: Iterable[object]) -> np.ndarray:
    """`mean` over the days each line's window covers (mean candles times
    the bar size), missing where that window is shorter than a day: five
    hours of one-minute bars times 4.8 is a guess, not a day's return."""
    days = candles * np.array([records.bar_minutes(str(i)) for i in intervals]) / 1440
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(days >= 1, mean / days, np.nan)


def merged(board: pd.DataFrame) -> pd.DataFrame:
    """The leaderboard for reading: one line per group of thresholds with
    identical rows, from `threshold` to `threshold_high`."""
    return board[board["threshold"] == board["same_as_threshold"]].reset_index(drop=True)


@dataclass
class Heatmap:
    """Bar size (rows) by threshold (columns) for one strategy. A column
    stands for the thresholds `thresholds[c]` whose rows are identical at
    every bar size, labelled `labels[c]` ("0.3", or a range "0.05-0.1")."""

    strategy: str
    intervals: list
    thresholds: list
    labels: list
    mean_roi: list
    trades: list


def heatmaps(board: pd.DataFrame) -> list[Heatmap]:
    """One Heatmap per strategy from the whole leaderboard (a line per
    setting), bar sizes by duration, thresholds ascending; cells without a
    row are None, and so are the mean ROI cells without a trade."""
    maps = []
    for strategy in sorted(board["strategy"].astype(str).unique()):
        part = board[board["strategy"].astype(str) == strategy]
        intervals = sorted(part["interval"].astype(str).unique(), key=records.bar_order)
        trades = _pivot(part, "trades", intervals)
        # A mean of no trade is no result: its cell stays blank.
        roi = _pivot(part, "mean_realized_roi_pct", intervals).where(trades != 0)
        first = _pivot(part, "same_as_threshold", intervals)
        groups: list[list[float]] = []
        for position, threshold in enumerate(roi.columns):
            # Joins the column before only where every bar size that has the
            # threshold found it identical to that column's first threshold.
            seen = first.iloc[:, position].notna()
            if groups and seen.any() and (first.iloc[:, position][seen] == groups[-1][0]).all():
                groups[-1].append(float(threshold))
            else:
                groups.append([float(threshold)])
        keep = [roi.columns.get_loc(group[0]) for group in groups]
        maps.append(Heatmap(strategy, intervals, groups,
                            [columns.threshold_range(group[0], group[-1]) for group in groups],
                            _cells(roi.iloc[:, keep]), _cells(trades.iloc[:, keep])))
    return maps


def _pivot(part: pd.DataFrame, values: str, intervals: list) -> pd.DataFrame:
    table = part.pivot(index="interval", columns="threshold", values=values)
    table.index = table.index.astype(str)
    return table.reindex(index=intervals, columns=sorted(part["threshold"].unique()))


def _cells(table):
    return [[None if pd.isna(v) else float(v) for v in row] for row in table.to_numpy()]


MIN_TRADES = 5


def best_per_instrument(agg: model.Aggregates, board: pd.DataFrame,
                        min_trades: int = MIN_TRADES) -> pd.DataFrame:
    """Per instrument, the combination with the highest mean realised ROI
    over the instrument's rows among those with at least `min_trades`
    trades there (a best of many settings on a handful of trades is luck);
    ties go to the better-ranked combination. Instruments without such a
    combination are left out (see without_best). Columns: inst_id,
    strategy, interval, threshold, threshold_high (the last threshold of
    the leaderboard line it is on), rows, trades, win_rate,
    mean_realized_roi_pct, mean_max_drawdown_pct; best first."""
    names = ["inst_id"] + COMBINATION + ["threshold_high", "rows", "trades", "win_rate",
                                        "mean_realized_roi_pct", "mean_max_drawdown_pct"]
    cells = agg.by_instrument[agg.by_instrument["trades"] >= min_trades]
    if cells.empty:
        return pd.DataFrame(columns=names)
    table = agg.keys.iloc[cells["setting"].to_numpy()].reset_index(drop=True)
    table.insert(0, "inst_id", np.array(agg.instruments, dtype=object)[cells["unit"].to_numpy()])
    for name in ("rows", "trades", "wins"):
        table[name] = cells[name].to_numpy()
    table["mean_realized_roi_pct"] = cells["roi_sum"].to_numpy() / cells["rows"].to_numpy()
    table["mean_max_drawdown_pct"] = cells["dd_sum"].to_numpy() / cells["rows"].to_numpy()
    table["win_rate"] = win_rate(table["wins"], table["trades"])
    table["rank"] = board_ranks(table, board)
    table = table.sort_values(["inst_id", "mean_realized_roi_pct", "rank"],
                              ascending=[True, False, True], kind="stable")
    best = table.drop_duplicates("inst_id")
    best = best.sort_values(["mean_realized_roi_pct", "inst_id"], ascending=[False, True],
                            kind="stable")
    best["threshold_high"] = _line_ends(best, board)
    return best[names].reset_index(drop=True)


def without_best(agg: model.Aggregates, best: pd.DataFrame) -> list[str]:
    """The instruments best_per_instrument leaves out, in name order."""
    return sorted(set(map(str, agg.instruments)) - set(best["inst_id"].astype(str)))


def _line_ends(table: pd.DataFrame, board: pd.DataFrame) -> np.ndarray:
    """The last threshold of the leaderboard line each setting of `table`
    is on (its own threshold where it is on none)."""
    threshold = table["threshold"].to_numpy(np.float64)
    ends = threshold.copy()
    strategy, interval = table["strategy"].astype(str).to_numpy(), table["interval"].astype(str).to_numpy()
    for line in board.itertuples(index=False):
        inside = ((strategy == str(line.strategy)) & (interval == str(line.interval))
                  & (threshold >= line.threshold) & (threshold <= line.threshold_high))
        ends[inside] = line.threshold_high
    return ends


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


def stability(agg: model.Aggregates, board: pd.DataFrame, top: int = 5) -> pd.DataFrame | None:
    """Mean realised ROI of the `top` leaderboard combinations in each run:
    a frame with one row per run (oldest first) and one column per
    combination, named (strategy, interval, threshold); None with fewer
    than two runs."""
    if len(agg.runs) < 2 or board.empty:
        return None
    keys = agg.keys
    cells = agg.by_run
    followed = {}
    for _, best in board.head(top).iterrows():
        key = (str(best["strategy"]), str(best["interval"]), float(best["threshold"]))
        setting = np.flatnonzero((keys["strategy"] == str(best["strategy"]))
                                 & (keys["interval"] == str(best["interval"]))
                                 & (keys["threshold"] == best["threshold"]))
        mine = cells[cells["setting"].isin(setting)]
        series = pd.Series(mine["roi_sum"].to_numpy() / mine["rows"].to_numpy(),
                           index=[agg.runs[n] for n in mine["unit"]], dtype=np.float64)
        followed[key] = series.reindex(agg.runs)
    return pd.DataFrame(followed)


def forward_inputs(agg: model.Aggregates) -> tuple[np.ndarray, np.ndarray, forward.FreshData]:
    """What forward.validate takes (runs x settings): each run's row ROI
    sums and row counts per setting, and its new trades (ROI sums, counts,
    sums of squares) and days of new bars."""
    runs, settings = len(agg.runs), len(agg.settings)
    row_sums, row_counts = model.matrix(agg.by_run, runs, settings)
    fresh = agg.fresh if agg.fresh is not None else pd.DataFrame(columns=model.FRESH_COLUMNS)
    sums, _ = model.matrix(fresh, runs, settings)
    trades, _ = model.matrix(fresh, runs, settings, "trades")
    squares, _ = model.matrix(fresh, runs, settings, "sq_sum")
    bar_ms, _ = model.matrix(fresh, runs, settings, "bar_ms")
    return row_sums, row_counts, forward.FreshData(sums, trades, squares, bar_ms / 86_400_000)
