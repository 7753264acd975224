"""What the report prints: the overview paragraph and the leaderboard's top
lines as an aligned table."""

import math
import textwrap

import numpy as np
import pandas as pd

from . import audit, board, inference, records, verdict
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


# The leaderboard's columns: head, whether it is left-aligned, its cell.
_BOARD_COLUMNS = (
    ("#", False, lambda r: str(r.rank)),
    ("strategy", True, lambda r: str(r.strategy)),
    ("bar", True, lambda r: str(r.interval)),
    ("threshold", False, lambda r: threshold_text(r.threshold, r.threshold_high)),
    ("rows", False, lambda r: f"{r.rows:,}"),
    ("traded", False, lambda r: _fixed(r.traded_share * 100, 0) + " %"),
    ("trades", False, lambda r: f"{r.trades:,}"),
    ("win rate", False, lambda r: _fixed(r.win_rate, 4)),
    ("mean ROI %", False, lambda r: _fixed(r.mean_realized_roi_pct, 2)),
    ("95 % interval", False,
     lambda r: f"{_fixed(r.roi_ci_low_pct, 2)} to {_fixed(r.roi_ci_high_pct, 2)}"),
    ("per day %", False, lambda r: _fixed(r.mean_roi_per_day_pct, 2)),
    ("median ROI %", False, lambda r: _fixed(r.median_realized_roi_pct, 2)),
    ("ROI > 0", False, lambda r: _fixed(r.positive_share * 100, 1) + " %"),
    ("mean max DD %", False, lambda r: _fixed(r.mean_max_drawdown_pct, 2)),
)

# Dropped first to last until the table fits the width; the mean and what it
# is of (rank, strategy, bar size, threshold) always stay.
DROP_ORDER = ("per day %", "median ROI %", "rows", "traded", "mean max DD %", "ROI > 0",
              "win rate", "trades", "95 % interval")


def fitted(heads: list[str], rows: list[list[str]], left: set[int], drop: list[int],
           width: int | None) -> list[str]:
    """`heads` and `rows` as aligned lines (columns in `left` to the left),
    no line longer than `width` (None: no limit): the columns numbered in
    `drop` are dropped in that order until the lines fit, and lines still
    too long are cut at the width."""
    sizes = [max([len(head)] + [len(row[n]) for row in rows]) for n, head in enumerate(heads)]
    kept = list(range(len(heads)))
    for dropped in drop:
        if width is None or sum(sizes[n] for n in kept) + 2 * (len(kept) - 1) <= width:
            break
        kept.remove(dropped)

    def line(cells: list[str]) -> str:
        text = "  ".join(cells[n].ljust(sizes[n]) if n in left else cells[n].rjust(sizes[n])
                         for n in kept).rstrip()
        return text if width is None else text[:width].rstrip()

    return [line(heads)] + [line(row) for row in rows]


def board_table(board: pd.DataFrame, top: int, width: int | None = None) -> str:
    """The first `top` lines of the leaderboard as aligned text, fitted to
    `width` (see fitted), columns dropped in DROP_ORDER."""
    shown = board.head(top)
    heads = [head for head, _, _ in _BOARD_COLUMNS]
    rows = [[cell(r) + (" *" if head == "mean ROI %" and mark else "")
             for head, _, cell in _BOARD_COLUMNS]
            for r, mark in zip(shown.itertuples(index=False), window_end_marked(shown))]
    left = {n for n, (_, is_left, _) in enumerate(_BOARD_COLUMNS) if is_left}
    return "\n".join(fitted(heads, rows, left, [heads.index(h) for h in DROP_ORDER], width))


def p_text(p: float) -> str:
    """"p = 0.012", "p = 0.41", "p < 0.001"."""
    if p < 0.001:
        return "p < 0.001"
    return f"p = {p:.3f}" if p < inference.FAMILY_LEVEL else f"p = {p:.2f}"


def chance_text(keys: pd.DataFrame, board: pd.DataFrame, tested: inference.Inference,
                shown: int = 3) -> str:
    """The chance test in plain words: the best setting that could be
    tested and whether it beats chance, counting every setting tried; the
    settings named by the step-down test; the settings left out and why."""
    head = f"{count(len(keys), 'setting')} tried"
    if tested.chance_p is None or tested.best is None:
        top = board.iloc[0]
        return (f"{head}; the highest mean {top['mean_realized_roi_pct']:+.2f} % ({_line(top)}); "
                f"{tested.note}, so no setting is named best and this is not evidence of an "
                f"edge.{_left_out(keys, tested, shown)}")
    best = tested.best
    line = verdict.line_of(board, keys, best)
    said = f"the best mean {tested.means[best]:+.2f} % ({_line(line)})"
    named = board[board["beats_chance"].astype(bool)]
    if not tested.beats_chance[best] and named.empty:
        text = f"{head}; {said} is within what chance gives ({p_text(tested.chance_p)})."
    elif tested.beats_chance[best]:
        text = f"{head}; {said} beats what chance gives ({p_text(tested.p_adjusted[best])})."
        others = named[named.index != line.name]
        if len(others):
            text += f" So do {_lines(others, shown)}."
    else:
        text = (f"{head}; {_lines(named, shown)} beat{'s' if len(named) == 1 else ''} what chance "
                f"gives ({p_text(tested.chance_p)}); {said} does not "
                f"({p_text(tested.p_adjusted[best])}).")
    return text + _left_out(keys, tested, shown)


def _line(line: pd.Series) -> str:
    return line_label(line["strategy"], line["interval"], line["threshold"], line["threshold_high"])


def _lines(lines: pd.DataFrame, shown: int) -> str:
    """"a; b; c and 4 more" of leaderboard lines, in board order."""
    names = [_line(line) for _, line in lines.head(shown).iterrows()]
    more = f" and {len(lines) - shown:,} more lines" if len(lines) > shown else ""
    return "; ".join(names) + more


def _by_mean(tested: inference.Inference, columns: np.ndarray) -> list[int]:
    return sorted(columns.tolist(), key=lambda k: (-tested.means[k], k))


def _left_out(keys: pd.DataFrame, tested: inference.Inference, shown: int) -> str:
    """The settings left out of the test and of best (verdict.left_out),
    highest mean first, with their reasons."""
    left = verdict.left_out(tested)
    if not left:
        return ""
    order = _by_mean(tested, np.array(left))
    parts = [f"{verdict.label(keys, k)} ({tested.excluded[k]})" for k in order[:shown]]
    more = f"; and {len(left) - shown:,} more" if len(left) > shown else ""
    return (f" {count(len(left), 'setting')} left out of the test and of best: "
            + "; ".join(parts) + more + ".")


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


def report_text(found: Figures, top: int, width: int | None = None) -> str:
    """What the report prints before naming the files it wrote: the
    overview, the leaderboard's `top` lines (fitted to `width`, see
    board_table), the chance test, the costs and the forward table."""
    fill = 78 if width is None else min(78, width)
    text = wrapped(overview_text(found.overview), fill) + "\n"
    if not found.leaders.empty and top:
        text += "\n" + board_table(found.leaders, top, width) + "\n"
    if found.tested is not None and not found.leaders.empty:
        text += ("\n" + wrapped(chance_text(found.keys, found.leaders, found.tested), fill)
                 + "\n")
    text += wrapped(costs_note(found.costs), fill) + "\n"
    ended = window_end_note(found, found.leaders.head(top))
    if ended and not found.leaders.empty:
        text += wrapped(ended, fill) + "\n"
    if found.forward_note:
        text += "\n" + wrapped(found.forward_note, fill) + "\n"
    if found.forward:
        text += "\n" + forward_table(found.forward, found.keys, width) + "\n"
    if found.audit is not None:
        text += "\n" + audit_text(found.audit) + "\n"
    return text + "\n"


NOTHING_NEW = "no trade of this run entered after the stamp of the run before, so it holds no new data"


# The forward table's columns dropped first to last until it fits: the
# per-day figures, the intervals, the ranks; the means, their trade counts
# and the rank correlation always stay.
FORWARD_DROP = [4, 8, 2, 6, 9]


def forward_table(lines: list, keys: pd.DataFrame, width: int | None = None) -> str:
    """The forward table as aligned text: a run per line, its chosen
    settings on the line below; fitted to `width` (see fitted), columns
    dropped in FORWARD_DROP, the settings wrapped."""
    heads = ["run", "in: % a trade", "95 % interval", "trades", "% a day",
             "out: % a trade", "95 % interval", "trades", "% a day", f"ranks of {len(keys)}",
             "rank corr."]
    rows, chosen = [], []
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
        rows.append(cells)
        names = "; ".join(verdict.label(keys, k) for k in line.chosen)
        chosen.append(names + ("" if line.fresh else f" ({NOTHING_NEW})"))
    fill = 78 if width is None else min(78, width)
    table = fitted(heads, rows, {0}, FORWARD_DROP, width)
    out = [wrapped("forward: the top settings of the runs before, scored on the trades new in each "
                   "run; in and out of sample alike, on the trades that entered in each run's own "
                   "period: mean ROI a trade and a day of new bars", fill), table[0]]
    for aligned, names in zip(table[1:], chosen):
        out.append(aligned)
        out.append("    " + names if width is None else
                   textwrap.fill(names, width, initial_indent="    ", subsequent_indent="    ",
                                 break_long_words=False, break_on_hyphens=False))
    return "\n".join(out)


def _interval(low: float, high: float) -> str:
    """"-1.20 to 3.40", or "-" where there is none (too few trades)."""
    if math.isnan(low):
        return "-"
    return f"{_fixed(low, 2)} to {_fixed(high, 2)}"


def _signed(value: float) -> str:
    return "-" if value is None or math.isnan(value) else f"{value:+.2f}"


AUDIT_RULES = {
    "as_specified": "the program's rules",
    "stop_first": "the stop taken first on a candle that reaches a take-profit level and the stop",
    "closed_candles": "the forming newest candle of each series dropped",
    "stop_first_closed_candles": "both",
}


def line_label(strategy: str, interval: str, low: float, high: float) -> str:
    """"strategy interval threshold" of a leaderboard line."""
    return f"{strategy} {interval} {threshold_text(low, high)}"


def audit_text(found: audit.Audit) -> str:
    """The audit: each rule set with its rank correlation against the
    program's rules, the top lines side by side, the program's top settings
    under every set, and the data quality per bar size."""
    names = [s.name for s in found.sets]
    out = [wrapped(f"audit {found.folder}: the archived sweep re-run under four rule sets; "
                   + "; ".join(f"{name}: {AUDIT_RULES[name]}" for name in names) + "."), ""]
    rows = []
    for s in found.sets:
        best = s.leaders["mean_realized_roi_pct"].iloc[0] if len(s.leaders) else None
        rows.append([s.name, f"{s.rows:,}", f"{s.trades:,}", f"{s.failed:,}",
                     _fixed(found.correlations[s.name], 3), f"{found.compared[s.name]:,}",
                     "-" if best is None else f"{best:+.2f}"])
    out += fitted(["rule set", "rows", "trades", "failed", f"rank corr. with {audit.BASE}",
                   "settings", "best mean %"], rows, {0}, [], None)
    out += ["", f"top {audit.TOP} lines under each rule set (mean ROI %)"]
    rows = []
    for rank in range(audit.TOP):
        cells = [str(rank + 1)]
        for s in found.sets:
            if rank < len(s.leaders):
                line = s.leaders.iloc[rank]
                cells += [line_label(line["strategy"], line["interval"], line["threshold"],
                                     line["threshold_high"]),
                          f"{line['mean_realized_roi_pct']:+.2f}"]
            else:
                cells += ["", ""]
        if any(cells[1:]):
            rows.append(cells)
    heads = ["#"] + [h for name in names for h in (name, "")]
    out += fitted(heads, rows, set(range(1, len(heads), 2)), [], None)
    out += ["", f"the top settings of {audit.BASE} under each rule set: rank (mean ROI %)"]
    rows = [[line_label(m.strategy, m.interval, m.threshold, m.threshold_high)]
            + [("-" if m.ranks[n] is None else str(m.ranks[n]))
               + ("" if m.means[n] is None else f" ({m.means[n]:+.2f})") for n in names]
            for m in found.moves]
    if rows:
        out += fitted(["setting"] + names, rows, {0}, [], None)
    out += ["", "data quality per bar size (from data_quality.jsonl)"]
    q = found.quality
    rows = [[str(line.interval), f"{line.series:,}", f"{line.failed:,}", f"{line.candles:,}",
             f"{line.forming_last:,}", f"{line.gaps:,}", f"{line.duplicates:,}",
             f"{line.flat_bars:,}", _share(line.flat_share), f"{line.zero_volume_bars:,}",
             _share(line.zero_volume_share), f"{line.ambiguous_bars:,}", _share(line.ambiguous_share),
             f"{line.trades:,}", f"{line.ambiguous_closes:,}", _share(line.ambiguous_close_share),
             f"{line.forming_closes:,}", _share(line.forming_close_share)]
            for line in q.itertuples(index=False)]
    out += fitted(["bar", "series", "failed", "candles", "forming last", "gaps", "duplicates",
                   "flat bars", "of candles", "zero volume", "of candles", "ambiguous bars",
                   "of candles", "trades", "ambiguous closes",
                   "of trades", "forming closes", "of trades"], rows, {0}, [], None)
    return "\n".join(out)


def _share(value: float) -> str:
    return "-" if math.isnan(value) else f"{value * 100:.2f} %"
