"""What the report prints: the overview paragraph and the leaderboard's top
lines as an aligned table."""

import math
import textwrap

import pandas as pd

from . import audit, board, columns, escape, implausible, words
from .figures import Figures


def wrapped(text: str, width: int = 78) -> str:
    """`text` filled to `width`; file names are never split."""
    return textwrap.fill(text, width=width, break_long_words=False, break_on_hyphens=False)


def fitted(heads: list[str], rows: list[list[str]], left: set[int], drop: list[int],
           width: int | None) -> list[str]:
    """`heads` and `rows` as aligned lines (columns in `left` to the left),
    no line longer than `width` (None: no limit): the columns numbered in
    `drop` are dropped in that order until the lines fit, and lines still
    too long are cut at the width."""
    # Cells from the inputs (run and file names) are shown escaped, and
    # measured in terminal cells.
    rows = [[escape.hidden(cell) for cell in row] for row in rows]
    sizes = [max([escape.cells(head)] + [escape.cells(row[n]) for row in rows])
             for n, head in enumerate(heads)]
    kept = list(range(len(heads)))
    for dropped in drop:
        if width is None or sum(sizes[n] for n in kept) + 2 * (len(kept) - 1) <= width:
            break
        kept.remove(dropped)

    def line(cells: list[str]) -> str:
        text = "  ".join(escape.pad(cells[n], sizes[n], n in left) for n in kept).rstrip()
        return text if width is None else escape.cut(text, width).rstrip()

    return [line(heads)] + [line(row) for row in rows]


def chunked(heads: list[str], rows: list[list[str]], left: set[int], groups: list[list[int]],
            width: int | None) -> list[str]:
    """`heads` and `rows` as aligned tables (columns in `left` to the left)
    that each fit `width` (None: one table): the columns not in `groups`
    begin every table, and the groups (columns that stay together), in
    order, fill each table as far as it fits, the next ones going into a
    table below it, after a blank line. Lines still too long are cut at
    the width (see fitted). A row with nothing but its first columns in a
    table is left out of it."""
    grouped = {n for group in groups for n in group}
    key = [n for n in range(len(heads)) if n not in grouped]
    sizes = [max([len(head)] + [len(row[n]) for row in rows]) for n, head in enumerate(heads)]
    tables: list[list[int]] = []
    for group in groups:
        if tables and (width is None or sum(sizes[n] + 2 for n in tables[-1] + group) - 2 <= width):
            tables[-1] += group
        else:
            tables.append(key + group)
    out: list[str] = []
    for picked in tables or [key]:
        out += [""] if out else []
        shown = [row for row in rows if any(row[n] for n in picked if n not in key)]
        out += fitted([heads[n] for n in picked], [[row[n] for n in picked] for row in shown],
                      {i for i, n in enumerate(picked) if n in left}, [], width)
    return out


def board_table(leaders: pd.DataFrame, top: int, width: int | None = None) -> str:
    """The first `top` lines of the leaderboard as aligned text, fitted to
    `width` (see fitted): the terminal's columns of the one table of
    columns, dropped in its order."""
    shown = leaders.head(top)
    table = columns.shown("terminal")
    heads = [c.terminal.head for c in table if c.terminal is not None]
    rows = [[columns.cell(c, line, mark, "terminal") for c in table]
            for line, mark in zip(shown.itertuples(index=False), board.window_end_marked(shown))]
    left = {n for n, c in enumerate(table) if c.text}
    return "\n".join(fitted(heads, rows, left, [heads.index(h) for h in columns.drop_order()],
                            width))


def report_text(found: Figures, top: int, width: int | None = None) -> str:
    """What the report prints before naming the files it wrote: the
    overview, the leaderboard's `top` lines (fitted to `width`, see
    board_table), the chance test, the costs and the forward table."""
    fill = 78 if width is None else min(78, width)
    text = wrapped(escape.hidden(words.overview_text(found.overview)), fill) + "\n"
    if not found.leaders.empty and top:
        text += "\n" + board_table(found.leaders, top, width) + "\n"
    if found.implausible:
        text += "\n" + wrapped(escape.hidden(implausible.words(found.implausible)), fill) + "\n"
    if found.tested is not None and not found.leaders.empty:
        text += ("\n" + wrapped(words.chance_text(found.keys, found.leaders, found.tested), fill)
                 + "\n")
    text += wrapped(words.costs_note(found.costs), fill) + "\n"
    ended = words.window_end_note(found, found.leaders.head(top))
    if ended and not found.leaders.empty:
        text += wrapped(ended, fill) + "\n"
    if found.forward_note:
        text += "\n" + wrapped(escape.hidden(found.forward_note), fill) + "\n"
    if found.forward:
        text += "\n" + forward_table(found.forward, found.keys, width) + "\n"
    if found.audit is not None:
        text += "\n" + audit_text(found.audit, width) + "\n"
    return text + "\n"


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
                      columns.fixed(2)(line.rank_correlation)]
        rows.append(cells)
        names = "; ".join(words.setting(keys, k) for k in line.chosen)
        chosen.append(names + ("" if line.fresh else f" ({words.NOTHING_NEW})"))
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
    return f"{columns.fixed(2)(low)} to {columns.fixed(2)(high)}"


def _signed(value: float) -> str:
    return "-" if value is None or math.isnan(value) else f"{value:+.2f}"


def audit_text(found: audit.Audit, width: int | None = None) -> str:
    """The audit: each rule set with its rank correlation against the
    program's rules, the top lines side by side, the program's top settings
    under every set, and the data quality per bar size; every table fitted
    to `width` (see chunked), the text wrapped."""
    fill = 78 if width is None else min(78, width)
    names = [s.name for s in found.sets]
    out = [wrapped(escape.hidden(f"audit {found.folder}: the archived sweep re-run under "
                                 f"{len(names)} rule sets; "
                                 + "; ".join(f"{name}: {words.AUDIT_RULES[name]}" for name in names)
                                 + "."), fill), ""]
    rows = []
    for s in found.sets:
        best = s.leaders["mean_realized_roi_pct"].iloc[0] if len(s.leaders) else None
        rows.append([s.name, f"{s.rows:,}", f"{s.trades:,}", f"{s.failed:,}",
                     columns.fixed(3)(found.correlations[s.name]), f"{found.compared[s.name]:,}",
                     "-" if best is None else f"{best:+.2f}"])
    out += [wrapped(f"rank corr.: Spearman's, of the settings' mean ROI against {audit.BASE}'s, over "
                    "the settings both have; best %: the mean ROI of the set's top line", fill)]
    heads = ["rule set", "rows", "trades", "failed", "rank corr.", "settings", "best %"]
    out += chunked(heads, rows, {0}, [[n] for n in range(1, len(heads))], width)
    out += ["", wrapped(f"top {audit.TOP} lines under each rule set (mean ROI %)", fill)]
    rows = []
    for rank in range(audit.TOP):
        cells = [str(rank + 1)]
        for s in found.sets:
            if rank < len(s.leaders):
                line = s.leaders.iloc[rank]
                cells += [words.label(line["strategy"], line["interval"], line["threshold"],
                                     line["threshold_high"]),
                          f"{line['mean_realized_roi_pct']:+.2f}"]
            else:
                cells += ["", ""]
        if any(cells[1:]):
            rows.append(cells)
    heads = ["#"] + [h for name in names for h in (name, "")]
    out += chunked(heads, rows, set(range(1, len(heads), 2)),
                   [[n, n + 1] for n in range(1, len(heads), 2)], width)
    out += ["", wrapped(f"the top settings of {audit.BASE} under each rule set: rank (mean ROI %)",
                        fill)]
    rows = [[words.label(m.strategy, m.interval, m.threshold, m.threshold_high)]
            + [("-" if m.ranks[n] is None else str(m.ranks[n]))
               + ("" if m.means[n] is None else f" ({m.means[n]:+.2f})") for n in names]
            for m in found.moves]
    if rows:
        out += chunked(["setting"] + names, rows, {0}, [[n] for n in range(1, len(names) + 1)],
                       width)
    out += ["", wrapped("data quality per bar size (from data_quality.jsonl)", fill)]
    q = found.quality
    rows = [[str(line.interval), f"{line.series:,}", f"{line.failed:,}", f"{line.candles:,}",
             f"{line.forming_last:,}", f"{line.gaps:,}", f"{line.duplicates:,}",
             f"{line.flat_bars:,}", _share(line.flat_share), f"{line.zero_volume_bars:,}",
             _share(line.zero_volume_share), f"{line.ambiguous_bars:,}", _share(line.ambiguous_share),
             f"{line.trades:,}", f"{line.ambiguous_closes:,}", _share(line.ambiguous_close_share),
             f"{line.forming_closes:,}", _share(line.forming_close_share),
             f"{line.impossible_bars:,}", f"{line.bad_volumes:,}", f"{line.beyond_limit:,}",
             f"{line.implausible:,}"]
            for line in q.itertuples(index=False)]
    # A share stays beside the count it is a share of.
    out += chunked(["bar", "series", "failed", "candles", "forming last", "gaps", "duplicates",
                    "flat bars", "of candles", "zero volume", "of candles", "ambiguous bars",
                    "of candles", "trades", "ambiguous closes", "of trades", "forming closes",
                    "of trades", "impossible bars", "bad volumes", "rows past limit",
                    "implausible settings"], rows, {0},
                   [[1], [2], [3], [4], [5], [6], [7, 8], [9, 10], [11, 12], [13], [14, 15], [16, 17],
                    [18], [19], [20], [21]], width)
    return "\n".join(out)


def _share(value: float) -> str:
    return "-" if math.isnan(value) else f"{value * 100:.2f} %"
