"""Every figure of the report, computed once from the model
(model.Aggregates), whichever source filled it: what the terminal text, the
page, the CSV files and the verdict show."""

from dataclasses import dataclass, field

import pandas as pd

from . import board, forward, implausible, inference, model, stats
from .audit import Audit, with_implausible
from .costs import Charged
from .implausible import Implausible

FORWARD_ONE_RUN = "Forward validation needs at least two runs; the inputs cover one."
FORWARD_NO_TRADES = (
    "Forward validation needs the trade files: a run shares most of its candles with the run "
    "before it, so only trades that entered after that run's stamp are new data, and only the "
    "trade lines tell when a trade entered.")


@dataclass
class Figures:
    """The report's figures. `keys` are the settings tested, in key order
    (the columns of `analysis` and of the forward lines' choices);
    `settings` is the leaderboard with a line per setting (the CSV),
    `leaders` the one for reading, with thresholds of identical rows on
    one line (board.merged); `analysis` (the 95 % intervals) and `tested`
    (the chance test, the step-down and the simultaneous intervals) are None
    without result rows; `forward` is empty, with
    `forward_note` saying why when forward validation was asked for and
    cannot be made; `stability` is None with fewer than two runs;
    `without_best` the instruments `best` leaves out; `audit` is the audit
    folder's figures, when one was given; `costs` what every figure is net
    of."""

    overview: model.Overview
    keys: pd.DataFrame
    settings: pd.DataFrame
    leaders: pd.DataFrame
    analysis: stats.Analysis | None
    tested: inference.Inference | None
    forward: list[forward.ForwardLine]
    forward_note: str
    costs: Charged
    best: pd.DataFrame
    heatmaps: list[board.Heatmap]
    failures: list[model.FailureGroup]
    trades: model.TradeFacts | None
    stability: pd.DataFrame | None
    min_trades: int
    without_best: list[str]
    audit: Audit | None = None
    closed_only: bool = False
    # Settings that stand on one instrument's absurd rows (implausible.find).
    implausible: list[Implausible] = field(default_factory=list)


def compute(agg: model.Aggregates, forward_top: int | None = None,
            min_trades: int = board.MIN_TRADES, closed_only: bool = False,
            audit: Audit | None = None) -> Figures:
    """The figures of `agg` (`closed_only`: it was filled without the trades
    closed at the end of the window), with those of the audit folder read
    before; forward validation of the top `forward_top` settings when it is
    given."""
    analysis = tested = None
    if len(agg.settings):
        matrix = board.instrument_matrix(agg)
        analysis, tested = stats.analyse(*matrix), inference.analyse(*matrix)
    lines = board.leaderboard(agg, analysis, tested)
    leaders = board.merged(lines)
    chosen: list[forward.ForwardLine] = []
    note = ""
    if forward_top:
        if len(agg.runs) < 2:
            note = FORWARD_ONE_RUN
        elif agg.fresh is None:
            note = FORWARD_NO_TRADES
        else:
            chosen = forward.validate(*board.forward_inputs(agg), list(agg.runs), forward_top)
    best = board.best_per_instrument(agg, leaders, min_trades)
    found = implausible.find(agg)
    return Figures(
        overview=agg.overview, keys=agg.keys.reset_index(drop=True), settings=lines,
        leaders=leaders, analysis=analysis, tested=tested, forward=chosen, forward_note=note,
        costs=agg.charged, best=best,
        heatmaps=board.heatmaps(lines),
        failures=agg.failures, trades=agg.trades, stability=board.stability(agg, leaders),
        min_trades=min_trades, without_best=board.without_best(agg, best), closed_only=closed_only,
        implausible=found,
        audit=None if audit is None else with_implausible(audit, implausible.per_interval(found)))
