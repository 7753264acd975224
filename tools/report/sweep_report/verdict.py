"""The verdict for machines (--stats-json) and the forward table as a
frame: plain values only, NaN given as null."""

import math

import numpy as np
import pandas as pd

from . import audit, implausible, inference, records
from .figures import Figures
from .forward import ForwardLine

FORWARD_COLUMNS = ["run", "settings_chosen", "in_sample_mean_per_trade_pct", "in_sample_ci_low_pct",
                   "in_sample_ci_high_pct", "in_sample_trades", "in_sample_per_day_pct",
                   "out_of_sample_mean_per_trade_pct", "out_of_sample_ci_low_pct",
                   "out_of_sample_ci_high_pct", "out_of_sample_trades",
                   "out_of_sample_per_day_pct", "out_of_sample_ranks", "rank_correlation"]


def label(keys: pd.DataFrame, column: int) -> str:
    """"strategy interval threshold" of a setting."""
    line = keys.iloc[column]
    return f"{line['strategy']} {line['interval']} {records.shortest(line['threshold'])}"


def _number(value: float | None) -> float | None:
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return None
    return float(value)


def _forward_values(line: ForwardLine) -> dict:
    """A forward line's figures under FORWARD_COLUMNS' names (all but the
    run, the choice and the ranks)."""
    return {
        "in_sample_mean_per_trade_pct": _number(line.in_sample_mean),
        "in_sample_ci_low_pct": _number(line.in_sample_low),
        "in_sample_ci_high_pct": _number(line.in_sample_high),
        "in_sample_trades": line.in_sample_trades,
        "in_sample_per_day_pct": _number(line.in_sample_per_day),
        "out_of_sample_mean_per_trade_pct": _number(line.out_of_sample_mean),
        "out_of_sample_ci_low_pct": _number(line.out_of_sample_low),
        "out_of_sample_ci_high_pct": _number(line.out_of_sample_high),
        "out_of_sample_trades": line.out_of_sample_trades,
        "out_of_sample_per_day_pct": _number(line.out_of_sample_per_day),
    }


def forward_frame(lines: list[ForwardLine], keys: pd.DataFrame) -> pd.DataFrame:
    """The forward table: one line per run scored."""
    return pd.DataFrame([{
        "run": line.run,
        "settings_chosen": "; ".join(label(keys, k) for k in line.chosen),
        **_forward_values(line),
        "out_of_sample_ranks": " ".join("-" if r is None else str(r) for r in line.out_of_sample_ranks),
        "rank_correlation": _number(line.rank_correlation),
    } for line in lines], columns=FORWARD_COLUMNS)


def _chance_note(tested: inference.Inference | None) -> str | None:
    """Why there is no chance_p, if there is none."""
    if tested is None:
        return "no result rows"
    return tested.note


def left_out(tested: inference.Inference) -> list[int]:
    """The settings left out of the test and of best; none when the inputs
    have too few instruments (the note says so for every setting at once)."""
    if tested.too_few:
        return []
    return [k for k, reason in enumerate(tested.excluded) if reason is not None]


def line_of(board: pd.DataFrame, keys: pd.DataFrame, column: int) -> pd.Series:
    """The leaderboard line of a setting: thresholds with identical rows
    share one."""
    key = keys.iloc[column]
    return board[(board["strategy"] == key["strategy"]) & (board["interval"] == key["interval"])
                 & (board["threshold"] <= key["threshold"])
                 & (board["threshold_high"] >= key["threshold"])].iloc[0]


def _best(found: Figures) -> dict | None:
    """The best setting that could be tested, with the leaderboard line it
    is on (thresholds with identical rows share one) and its intervals."""
    tested = found.tested
    if tested is None or tested.best is None:
        return None
    line = line_of(found.leaders, found.keys, tested.best)
    return {"strategy": str(line["strategy"]), "interval": str(line["interval"]),
            "threshold": float(line["threshold"]), "threshold_high": float(line["threshold_high"]),
            "mean_roi_pct": _number(line["mean_realized_roi_pct"]),
            "ci_low_pct": _number(line["roi_ci_low_pct"]),
            "ci_high_pct": _number(line["roi_ci_high_pct"]),
            "simultaneous_ci_low_pct": _number(line["simultaneous_ci_low_pct"]),
            "simultaneous_ci_high_pct": _number(line["simultaneous_ci_high_pct"]),
            "traded_share": _number(line["traded_share"]),
            "window_end_share": _number(line["window_end_share"]),
            "window_end_roi_pct": _number(line["window_end_roi_pct"])}


def verdict(found: Figures) -> dict:
    """One JSON-ready object: what was tested, the best setting with its
    intervals, the chance test's p-value, the settings that beat chance and
    those left out, the forward table and the costs."""
    tested = found.tested
    return {
        "settings_tested": len(found.keys),
        "runs": len(found.overview.runs),
        "instruments": found.overview.instruments,
        "rows": found.overview.rows,
        "best": _best(found),
        "chance_p": None if tested is None else tested.chance_p,
        "chance_note": _chance_note(tested),
        "beat_chance": [] if tested is None else [
            label(found.keys, int(k)) for k in np.flatnonzero(tested.beats_chance)],
        "left_out": [] if tested is None else [
            {"setting": label(found.keys, k), "reason": tested.excluded[k]} for k in left_out(tested)],
        "resamples": None if found.analysis is None else found.analysis.resamples,
        "sign_patterns": None if tested is None or tested.chance_p is None else tested.draws,
        "forward": [{
            "run": line.run,
            "settings_chosen": [label(found.keys, k) for k in line.chosen],
            **_forward_values(line),
            "out_of_sample_ranks": line.out_of_sample_ranks,
            "rank_correlation": _number(line.rank_correlation),
        } for line in found.forward],
        "forward_note": found.forward_note or None,
        "implausible": implausible.objects(found.implausible),
        "costs": {"fee_bps": found.costs.fee_bps, "slippage_bps": found.costs.slippage_bps},
    } | ({"audit": audit_object(found.audit)} if found.audit is not None else {})


def audit_object(found: audit.Audit) -> dict:
    """The audit's figures: per rule set its counts, its rank correlation
    with the program's rules and its top lines; the top settings followed
    across the sets; the data-quality counts and shares per bar size and in
    all."""
    sets = {}
    for rule_set in found.sets:
        sets[rule_set.name] = {
            "rows": rule_set.rows, "trades": rule_set.trades, "failed": rule_set.failed,
            "lines": len(rule_set.leaders),
            "rank_correlation": _number(found.correlations[rule_set.name]),
            "settings_compared": found.compared[rule_set.name],
            "top": [{"rank": int(line.rank), "strategy": str(line.strategy),
                     "interval": str(line.interval), "threshold": float(line.threshold),
                     "threshold_high": float(line.threshold_high),
                     "mean_roi_pct": _number(line.mean_realized_roi_pct), "trades": int(line.trades)}
                    for line in rule_set.leaders.head(audit.TOP).itertuples(index=False)],
        }
    quality = {}
    for line in found.quality.to_dict("records"):
        interval = line.pop("interval")
        quality[interval] = {k: _number(v) if k.endswith("_share") else int(v)
                             for k, v in line.items()}
    return {
        "folder": found.folder,
        "against": audit.BASE,
        "rule_sets": sets,
        "moves": [{"strategy": move.strategy, "interval": move.interval,
                   "threshold": move.threshold, "threshold_high": move.threshold_high,
                   "ranks": move.ranks, "mean_roi_pct": move.means} for move in found.moves],
        "quality": quality,
    }
