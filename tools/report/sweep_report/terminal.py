"""What the report prints: the overview paragraph and the leaderboard's top
lines as an aligned table."""

import math
import textwrap

import pandas as pd

from . import board, records, stats, verdict
from .board import window_end_marked
from .figures import Costs, Figures
from .model import Overview


def count(n: int, one: str, many: str | None = None) -> str:
    """"1 run", "2 runs", "1,234 rows"."""
    return f"{n:,} {one if n == 1 else (many or one + 's')}"


def overview_text(view: Overview) -> str:
    """The overview as one paragraph of sentences (not wrapped)."""
    parts = []
    if len(view.runs) == 1:
        runs = f"1 run ({view.runs[0]})"
    elif view.runs:
        runs = f"{len(view.runs)} runs ({view.runs[0]} to {view.runs[-1]})"
    else:
        runs = "no run"
    if len(view.runs) < len(view.all_runs):
        runs += f" of the {len(view.all_runs)} in the inputs"
    parts.append(f"{runs} from {count(view.hosts, 'host')} and "
                 f"{count(view.shards, 'shard output')}, read from {count(view.files, 'file')}.")
    if view.empty_files:
        parts.append(f"{count(len(view.empty_files), 'file')} held no line.")
    swept = (f"{count(view.instruments, 'instrument')}, "
             f"{count(view.combinations, 'combination')} of strategy, bar size and threshold, "
             f"{count(view.rows, 'result row')}")
    if view.duplicates:
        swept += (f" ({count(view.duplicates, 'repeated row')} of an instrument already in its run "
                  f"left out: {repeats_text(view.repeats)})")
    parts.append(swept + ".")
    if view.failed:
        parts.append(f"{count(view.failed, 'failed download')} on "
                     f"{count(view.failed_instruments, 'instrument')}, kept out of every figure.")
    else:
        parts.append("No failed download.")
    if view.trades:
        parts.append(f"{count(view.trades, 'trade')}.")
    return " ".join(parts)


def repeats_text(repeats: list[tuple[str, str, int]], shown: int = 3) -> str:
    """Where repeated rows were: "4 in b.jsonl repeating a.jsonl; ..."."""
    parts = [f"{n:,} in {repeat}" + ("" if repeat == first else f" repeating {first}")
             for repeat, first, n in repeats[:shown]]
    if len(repeats) > shown:
        parts.append(f"{count(len(repeats) - shown, 'more file')}")
    return "; ".join(parts)


def wrapped(text: str, width: int = 78) -> str:
    """`text` filled to `width`; file names are never split."""
    return textwrap.fill(text, width=width, break_long_words=False, break_on_hyphens=False)


def _fixed(value, digits):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-"
    return f"{value:,.{digits}f}"


def threshold_text(low: float, high: float) -> str:
    """"0.3", or "0.05-0.2" for a line that stands for several thresholds."""
    return board.threshold_range(low, high)


def board_table(board: pd.DataFrame, top: int) -> str:
    """The first `top` lines of the leaderboard as aligned text."""
    heads = ["#", "strategy", "bar", "threshold", "rows", "traded", "trades", "win rate",
             "mean ROI %", "95 % interval", "per day %", "median ROI %", "ROI > 0", "mean max DD %"]
    lines = []
    shown = board.head(top)
    for row, marked in zip(shown.itertuples(index=False), window_end_marked(shown)):
        lines.append([
            str(row.rank), str(row.strategy), str(row.interval),
            threshold_text(row.threshold, row.threshold_high),
            f"{row.rows:,}", _fixed(row.traded_share * 100, 0) + " %", f"{row.trades:,}",
            _fixed(row.win_rate, 4),
            _fixed(row.mean_realized_roi_pct, 2) + (" *" if marked else ""),
            f"{_fixed(row.roi_ci_low_pct, 2)} to {_fixed(row.roi_ci_high_pct, 2)}",
            _fixed(row.mean_roi_per_day_pct, 2), _fixed(row.median_realized_roi_pct, 2),
            _fixed(row.positive_share * 100, 1) + " %", _fixed(row.mean_max_drawdown_pct, 2),
        ])
    widths = [max(len(h), *(len(line[i]) for line in lines)) for i, h in enumerate(heads)]
    left = {1, 2}

    def line(cells: list[str]) -> str:
        return "  ".join(c.ljust(w) if i in left else c.rjust(w)
                         for i, (c, w) in enumerate(zip(cells, widths))).rstrip()

    return "\n".join([line(heads)] + [line(cells) for cells in lines])


def chance_text(settings: int, board: pd.DataFrame, analysis: stats.Analysis) -> str:
    """The chance test in plain words."""
    best = board.iloc[0]["mean_realized_roi_pct"]
    head = f"{count(settings, 'setting')} tried; the best mean {best:+.2f} %"
    p = analysis.chance_p
    if p is None:
        return (f"{head}; too few instruments for a test against chance (at least "
                f"{stats.MIN_INSTRUMENTS} are needed), so this is not evidence of an edge.")
    if p < 0.05:
        return f"{head} beats what chance gives (p = {p:.3f})."
    return f"{head} is within what chance gives (p = {p:.2f})."


WINDOW_END_UNKNOWN = (
    "Without the trade files the report cannot tell how much of each mean comes from trades "
    "closed at the end of the window, on the candle still forming when it was fetched.")


def window_end_note(found: Figures, shown: pd.DataFrame) -> str:
    """What the report says about trades closed at the end of the window."""
    if found.closed_only:
        return ("Trades closed at the end of the window, on the candle still forming when it "
                "was fetched, are left out of every figure (--closed-only).")
    if found.trades is None:
        return WINDOW_END_UNKNOWN
    if not window_end_marked(shown).any():
        return ""
    return ("* more than half of the mean comes from trades closed at the end of the window, on "
            "the candle still forming when it was fetched (window_end_roi_pct in the CSV; "
            "--closed-only leaves them out).")


def costs_note(costs: Costs) -> str:
    """What every figure is net of."""
    if not costs.per_trade:
        return "Figures before costs (no --fee-bps or --slippage-bps given)."
    return (f"Every figure is net of costs: fee {records.shortest(costs.fee_bps)} bp and slippage "
            f"{records.shortest(costs.slippage_bps)} bp per side, {costs.per_trade:.4g} ROI points "
            "a trade.")


def report_text(found: Figures, top: int) -> str:
    """What the report prints before naming the files it wrote: the
    overview, the leaderboard's `top` lines, the chance test, the costs and
    the forward table."""
    text = wrapped(overview_text(found.overview)) + "\n"
    if not found.leaders.empty and top:
        text += "\n" + board_table(found.leaders, top) + "\n"
    if found.analysis is not None:
        text += "\n" + wrapped(chance_text(len(found.keys), found.leaders, found.analysis)) + "\n"
    text += wrapped(costs_note(found.costs)) + "\n"
    ended = window_end_note(found, found.leaders.head(top))
    if ended and not found.leaders.empty:
        text += wrapped(ended) + "\n"
    if found.forward_note:
        text += "\n" + wrapped(found.forward_note) + "\n"
    if found.forward:
        text += "\n" + forward_table(found.forward, found.keys) + "\n"
    return text + "\n"


NOTHING_NEW = "no trade of this run entered after the stamp of the run before, so it holds no new data"


def forward_table(lines: list, keys: pd.DataFrame) -> str:
    """The forward table as aligned text: a run per line, its chosen
    settings on the line below."""
    heads = ["run", "in: % a trade", "95 % interval", "trades", "% a day",
             "out: % a trade", "95 % interval", "trades", "% a day", f"ranks of {len(keys)}",
             "rank corr."]
    table = []
    for line in lines:
        cells = [line.run, _signed(line.in_sample_mean),
                 _interval(line.in_sample_low, line.in_sample_high),
                 f"{line.in_sample_trades:,}", _signed(line.in_sample_per_day)]
        if not line.fresh:
            cells += ["-"] * 6
        else:
            cells += [_signed(line.out_of_sample_mean),
                      _interval(line.out_of_sample_low, line.out_of_sample_high),
                      f"{line.out_of_sample_trades:,}",
                      _signed(line.out_of_sample_per_day),
                      " ".join("-" if r is None else str(r) for r in line.out_of_sample_ranks),
                      _fixed(line.rank_correlation, 2)]
        table.append((cells, line))
    widths = [max(len(h), *(len(cells[i]) for cells, _ in table)) for i, h in enumerate(heads)]

    def aligned(cells: list[str]) -> str:
        return "  ".join(c.ljust(w) if i == 0 else c.rjust(w)
                         for i, (c, w) in enumerate(zip(cells, widths))).rstrip()

    out = [wrapped("forward: the top settings of the runs before, scored on the trades new in each "
                   "run; in and out of sample alike, on the trades that entered in each run's own "
                   "period: mean ROI a trade and a day of new bars"),
           aligned(heads)]
    for cells, line in table:
        out.append(aligned(cells))
        chosen = "; ".join(verdict.label(keys, k) for k in line.chosen)
        if not line.fresh:
            chosen += f" ({NOTHING_NEW})"
        out.append("    " + chosen)
    return "\n".join(out)


def _interval(low: float, high: float) -> str:
    """"-1.20 to 3.40", or "-" where there is none (too few trades)."""
    if math.isnan(low):
        return "-"
    return f"{_fixed(low, 2)} to {_fixed(high, 2)}"


def _signed(value: float) -> str:
    return "-" if value is None or math.isnan(value) else f"{value:+.2f}"
