"""The report's words: the sentences every output says (the overview, the
chance test, the costs, the trades closed at the end of the window) and its
labels (a setting's "strategy bar threshold", the rule sets' names), so
that the terminal, the page, the JSON and the CSV say the same thing
without importing each other."""

import numpy as np
import pandas as pd

from . import board, columns, costs, inference, records
from .costs import Charged
from .figures import Figures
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


def p_text(p: float) -> str:
    """"p = 0.012", "p = 0.41", "p < 0.001"."""
    if p < 0.001:
        return "p < 0.001"
    return f"p = {p:.3f}" if p < inference.FAMILY_LEVEL else f"p = {p:.2f}"


def chance_text(keys: pd.DataFrame, leaders: pd.DataFrame, tested: inference.Inference,
                shown: int = 3) -> str:
    """The chance test in plain words: the best setting that could be
    tested and whether it beats chance, counting every setting tried; the
    settings named by the step-down test; the settings left out and why."""
    head = f"{count(len(keys), 'setting')} tried"
    if tested.chance_p is None or tested.best is None:
        top = leaders.iloc[0]
        return (f"{head}; the highest mean {top['mean_realized_roi_pct']:+.2f} % ({_line(top)}); "
                f"{tested.note}, so no setting is named best and this is not evidence of an "
                f"edge.{_left_out(keys, tested, shown)}")
    best = tested.best
    line = board.line_of(leaders, keys, best)
    said = f"the best mean {tested.means[best]:+.2f} % ({_line(line)})"
    named = leaders[leaders["beats_chance"].astype(bool)]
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
    return label(line["strategy"], line["interval"], line["threshold"], line["threshold_high"])


def _lines(lines: pd.DataFrame, shown: int) -> str:
    """"a; b; c and 4 more" of leaderboard lines, in board order."""
    names = [_line(line) for _, line in lines.head(shown).iterrows()]
    more = f" and {len(lines) - shown:,} more lines" if len(lines) > shown else ""
    return "; ".join(names) + more


def _by_mean(tested: inference.Inference, which: np.ndarray) -> list[int]:
    return sorted(which.tolist(), key=lambda k: (-tested.means[k], k))


def _left_out(keys: pd.DataFrame, tested: inference.Inference, shown: int) -> str:
    """The settings left out of the test and of best (board.left_out),
    highest mean first, with their reasons."""
    left = board.left_out(tested)
    if not left:
        return ""
    order = _by_mean(tested, np.array(left))
    parts = [f"{setting(keys, k)} ({tested.excluded[k]})" for k in order[:shown]]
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
    if not board.window_end_marked(shown).any():
        return ""
    return ("* more than half of the mean comes from trades closed at the end of the window, on "
            "the candle still forming when it was fetched (window_end_roi_pct in the CSV; "
            "--closed-only leaves them out).")


def costs_note(charged: Charged) -> str:
    """What every figure is net of: the costs charged on each fill, or why
    the figures are before costs."""
    fees = charged.fees
    if not fees.charged:
        if charged.why in (costs.ASKED_GROSS, costs.ZERO_GIVEN):
            return f"Figures before costs ({charged.why})."
        return (f"Figures before costs: {charged.why}, and costs are charged on each trade's fills "
                "from its line, which needs the trade files of every run covered (--gross says "
                "figures before costs are meant).")
    source = f" (the defaults: {costs.FEE_SOURCE})" if fees.is_default else ""
    text = (f"Every figure is net of costs charged on each fill, in basis points of the position's "
            f"value there: taker {records.shortest(fees.taker_bps)} bp on the entry and on the stop "
            f"or window-end close, maker {records.shortest(fees.maker_bps)} bp on each take-profit "
            f"level filled{source}, slippage {records.shortest(fees.slippage_bps)} bp on the taker "
            "fills")
    if charged.mean_per_trade is not None:
        text += f"; {charged.mean_per_trade:.4g} ROI points a trade on average"
    return text + " (--gross for figures before costs)."


NOTHING_NEW = "no trade of this run entered after the stamp of the run before, so it holds no new data"


AUDIT_RULES = {
    "as_specified": "the program's rules",
    "stop_first": "the stop taken first on a candle that reaches a take-profit level and the stop",
    "closed_candles": "the forming newest candle of each series dropped",
    "stop_first_closed_candles": "both",
    "linear_short": "a short's ROI as a linear USDT swap pays it, (1 - price / entry) x 500",
    "with_funding": "each trade charged the funding of every settlement it was held across",
}


def label(strategy: object, interval: object, low: float, high: float | None = None) -> str:
    """"strategy interval threshold" of a setting, or of a leaderboard line
    from threshold `low` to `high`: "strategy1_baseline 1h 0.05-0.2"."""
    return f"{strategy} {interval} {columns.threshold_range(low, low if high is None else high)}"


def setting(keys: pd.DataFrame, column: int) -> str:
    """The label of the setting in column `column` of `keys`."""
    line = keys.iloc[column]
    return label(line["strategy"], line["interval"], line["threshold"])
