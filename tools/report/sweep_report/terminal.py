"""What the report prints: the overview paragraph and the leaderboard's top
lines as an aligned table."""

import math
import textwrap

from . import records


def count(n, one, many=None):
    """"1 run", "2 runs", "1,234 rows"."""
    return f"{n:,} {one if n == 1 else (many or one + 's')}"


def overview_text(view):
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
        swept += f" ({count(view.duplicates, 'repeated row')} of an instrument already in its run left out)"
    parts.append(swept + ".")
    if view.failed:
        parts.append(f"{count(view.failed, 'failed download')} on "
                     f"{count(view.failed_instruments, 'instrument')}, kept out of every figure.")
    else:
        parts.append("No failed download.")
    if view.trades:
        parts.append(f"{count(view.trades, 'trade')}.")
    return " ".join(parts)


def wrapped(text, width=78):
    return textwrap.fill(text, width=width)


def _fixed(value, digits):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-"
    return f"{value:,.{digits}f}"


def board_table(board, top):
    """The first `top` lines of the leaderboard as aligned text."""
    heads = ["#", "strategy", "bar", "threshold", "rows", "trades", "win rate",
             "mean ROI %", "median ROI %", "ROI > 0", "mean max DD %"]
    lines = []
    for row in board.head(top).itertuples(index=False):
        lines.append([
            str(row.rank), str(row.strategy), str(row.interval), records.shortest(row.threshold),
            f"{row.rows:,}", f"{row.trades:,}", _fixed(row.win_rate, 4),
            _fixed(row.mean_realized_roi_pct, 2), _fixed(row.median_realized_roi_pct, 2),
            _fixed(row.positive_share * 100, 1) + " %", _fixed(row.mean_max_drawdown_pct, 2),
        ])
    widths = [max(len(h), *(len(line[i]) for line in lines)) for i, h in enumerate(heads)]
    left = {1, 2}

    def line(cells):
        return "  ".join(c.ljust(w) if i in left else c.rjust(w)
                         for i, (c, w) in enumerate(zip(cells, widths))).rstrip()

    return "\n".join([line(heads)] + [line(cells) for cells in lines])
