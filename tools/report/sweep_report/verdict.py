"""The verdict for machines (--stats-json): plain values only, NaN given
as null."""

import numpy as np

from . import audit, board, columns, implausible, inference, words
from .figures import Charged, Figures

_number = columns.number


def _chance_note(tested: inference.Inference | None) -> str | None:
    """Why there is no chance_p, if there is none."""
    if tested is None:
        return "no result rows"
    return tested.note


def _best(found: Figures) -> dict | None:
    """The best setting that could be tested, with the leaderboard line it
    is on (thresholds with identical rows share one) and its intervals."""
    tested = found.tested
    if tested is None or tested.best is None:
        return None
    line = board.line_of(found.leaders, found.keys, tested.best)
    return {c.json.head: str(line[c.name]) if c.text else _number(line[c.name])
            for c in columns.shown("json") if c.json is not None}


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
            words.setting(found.keys, int(k)) for k in np.flatnonzero(tested.beats_chance)],
        "left_out": [] if tested is None else [
            {"setting": words.setting(found.keys, k), "reason": tested.excluded[k]}
            for k in board.left_out(tested)],
        "resamples": None if found.analysis is None else found.analysis.resamples,
        "sign_patterns": None if tested is None or tested.chance_p is None else tested.draws,
        "forward": [columns.forward_values(
            line, lambda chosen: [words.setting(found.keys, k) for k in chosen], list)
            for line in found.forward],
        "forward_note": found.forward_note or None,
        "implausible": implausible.objects(found.implausible),
        "costs": costs_object(found.costs),
    } | ({"audit": audit_object(found.audit)} if found.audit is not None else {})


def costs_object(charged: Charged) -> dict:
    """What the figures are net of: whether costs were charged, per fill,
    at which rates (0 where none were), the mean a trade, and why none were."""
    fees = charged.fees
    return {"charged": fees.charged, "per": "fill", "maker_bps": fees.maker_bps,
            "taker_bps": fees.taker_bps, "slippage_bps": fees.slippage_bps,
            "mean_per_trade_pct": charged.mean_per_trade, "trades_charged": charged.trades,
            "before_costs_because": charged.why or None}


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
