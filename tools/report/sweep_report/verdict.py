"""The verdict for machines (--stats-json) and the forward table as a
frame: plain values only, NaN given as null."""

import math

import pandas as pd

from . import audit, records, stats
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


def _chance_note(analysis: stats.Analysis | None) -> str | None:
    """Why there is no chance_p, if there is none."""
    if analysis is None:
        return "no result rows"
    if analysis.chance_p is None:
        return f"too few instruments for a test against chance (at least {stats.MIN_INSTRUMENTS})"
    return None


def verdict(found: Figures) -> dict:
    """One JSON-ready object: what was tested, the best setting with its
    interval, the chance test's p-value, the forward table and the costs."""
    board, analysis = found.leaders, found.analysis
    best = None
    if not board.empty:
        top = board.iloc[0]
        best = {"strategy": str(top["strategy"]), "interval": str(top["interval"]),
                "threshold": float(top["threshold"]), "threshold_high": float(top["threshold_high"]),
                "mean_roi_pct": _number(top["mean_realized_roi_pct"]),
                "ci_low_pct": _number(top["roi_ci_low_pct"]),
                "ci_high_pct": _number(top["roi_ci_high_pct"]),
                "traded_share": _number(top["traded_share"]),
                "window_end_share": _number(top["window_end_share"]),
                "window_end_roi_pct": _number(top["window_end_roi_pct"])}
    return {
        "settings_tested": len(found.keys),
        "runs": len(found.overview.runs),
        "instruments": found.overview.instruments,
        "rows": found.overview.rows,
        "best": best,
        "chance_p": None if analysis is None else analysis.chance_p,
        "chance_note": _chance_note(analysis),
        "resamples": None if analysis is None else analysis.resamples,
        "forward": [{
            "run": line.run,
            "settings_chosen": [label(found.keys, k) for k in line.chosen],
            **_forward_values(line),
            "out_of_sample_ranks": line.out_of_sample_ranks,
            "rank_correlation": _number(line.rank_correlation),
        } for line in found.forward],
        "forward_note": found.forward_note or None,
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
