"""Runs: which lines belong to one sweep, which runs the report covers, and
the duplicates inside a run.

A run is told by its run stamp. Shards of one sweep are separate processes,
often on separate machines, so their stamps differ by seconds or minutes;
stamps that follow each other within `gap` belong to one run, and the run is
named after its first stamp.
"""

import datetime
from dataclasses import dataclass

import pandas as pd

from . import records

DEFAULT_GAP = datetime.timedelta(minutes=30)

# What makes a result row or a trade unique within a run.
ROW_KEY = ["run", "inst_id", "interval", "strategy", "threshold"]
TRADE_KEY = ROW_KEY + ["side", "entry_index", "entry_time"]


class SelectionError(Exception):
    """A --run value that names no run of the inputs."""


@dataclass
class Selection:
    """The lines a report covers.

    rows: combination rows of the chosen runs, one per instrument, bar size,
    strategy and threshold within a run (the first one read is kept).
    failures: failed-download rows of the chosen runs, all of them.
    trades: trades of the chosen runs, each once.
    runs: labels of the chosen runs, oldest first; all_runs: of every run.
    duplicates: combination rows dropped as repeats within their run.
    """

    rows: pd.DataFrame
    failures: pd.DataFrame
    trades: pd.DataFrame
    runs: list
    all_runs: list
    duplicates: int
    duplicate_trades: int


def group_stamps(stamps, gap=DEFAULT_GAP):
    """Maps each run stamp to its run's label (the earliest stamp of the
    run) and returns (mapping, labels oldest first). Stamps are ordered by
    the instant they name, whatever their time zone; a stamp more than `gap`
    after the one before it starts a new run."""
    ordered = sorted(set(stamps), key=lambda s: (records.run_instant(s), s))
    mapping, labels = {}, []
    previous = None
    for stamp in ordered:
        instant = records.run_instant(stamp)
        if previous is None or instant - previous > gap:
            labels.append(stamp)
        mapping[stamp] = labels[-1]
        previous = instant
    return mapping, labels


def choose_runs(which, labels, mapping, with_results=None):
    """The run labels that `which` ("all", "latest" or a run stamp) names.
    "latest" is the latest run among `with_results` (default: all labels);
    a stamp names the run it belongs to. Raises SelectionError when no run
    matches."""
    if which == "all":
        return list(labels)
    if which == "latest":
        candidates = [label for label in labels if with_results is None or label in with_results]
        return candidates[-1:] or labels[-1:]
    if which in mapping:
        return [mapping[which]]
    instant = records.run_instant(which)
    for stamp, label in mapping.items():
        if instant is not None and records.run_instant(stamp) == instant:
            return [label]
    shown = ", ".join(labels) if labels else "none"
    raise SelectionError(f'no run "{which}" in the inputs; runs found: {shown}')


def select(data, which="all", gap=DEFAULT_GAP):
    """Splits the Records `data` into the Selection that `which` names."""
    results, trades = data.results, data.trades
    result_stamps = list(results["run_at"].unique().dropna())
    mapping, labels = group_stamps(result_stamps + list(trades["run_at"].unique().dropna()), gap)
    # The latest run is the latest with result lines, not a stray trade file.
    chosen = choose_runs(which, labels, mapping, {mapping[s] for s in result_stamps})

    results = _with_run(results, mapping, chosen)
    trades = _with_run(trades, mapping, chosen)
    failed = results["error"].notna() | (results["strategy"] == "")
    failures = results[failed]
    combos = results[~failed]
    repeated = combos.duplicated(ROW_KEY, keep="first")
    repeated_trades = trades.duplicated(TRADE_KEY, keep="first")
    return Selection(
        rows=combos[~repeated].reset_index(drop=True),
        failures=failures.reset_index(drop=True),
        trades=trades[~repeated_trades].reset_index(drop=True),
        runs=chosen,
        all_runs=labels,
        duplicates=int(repeated.sum()),
        duplicate_trades=int(repeated_trades.sum()),
    )


def _with_run(frame, mapping, chosen):
    """The lines of the chosen runs, with a `run` column ordered by time."""
    labels = frame["run_at"].astype(object).map(mapping)
    run = pd.Categorical(labels, categories=chosen, ordered=True)
    return frame.assign(run=run)[pd.notna(run)]
