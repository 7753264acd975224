"""Runs: which lines belong to one sweep, which runs the report covers, and
the duplicates inside a run.

The batch recipes put each run in a folder of its own,
`<out dir>/<run id>/sweep-K.jsonl` and `trades-K.jsonl`: files so named
belong to the run of their folder, named after it, whatever their stamps
(shards of an array job may start hours apart when the queue is full).

Any other file is loose, and its lines are told by their run stamp. Shards
of one sweep are separate processes, often on separate machines, so their
stamps differ by seconds or minutes; stamps that follow each other within
`gap` belong to one run, and the run is named after its first stamp. A loose
line whose stamp is also in a run folder belongs to that run: a stamp is one
start of the program.
"""

import datetime
import os
import re
from collections.abc import Iterable
from dataclasses import dataclass, field

import numpy as np
import pandas as pd

from . import reading, records

DEFAULT_GAP = datetime.timedelta(minutes=30)

# The names the batch recipes give a shard's result and trade files.
_SHARD_FILE = re.compile(r"(sweep|trades)-[0-9]+\.jsonl")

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
    repeats: where they were, (file of the repeat, file of the row it
    repeats, rows), most rows first.
    """

    rows: pd.DataFrame
    failures: pd.DataFrame
    trades: pd.DataFrame
    runs: list
    all_runs: list
    duplicates: int
    duplicate_trades: int
    repeats: list[tuple[str, str, int]] = field(default_factory=list)


def run_folder(path: str) -> str | None:
    """The run id of a shard file of the batch layout (the name of its
    folder), or None for a loose file."""
    if not _SHARD_FILE.fullmatch(os.path.basename(path)):
        return None
    return os.path.basename(os.path.dirname(os.path.abspath(path))) or None


def group_stamps(stamps: Iterable[str], gap: datetime.timedelta = DEFAULT_GAP
                 ) -> tuple[dict[str, str], list[str]]:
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


def choose_runs(which: str, labels: list[str], mapping: dict[str, str],
                with_results: set[str] | None = None) -> list[str]:
    """The run labels that `which` ("all", "latest", a run id or a run
    stamp) names. "latest" is the latest run among `with_results` (default:
    all labels); a stamp names the run it belongs to. Raises SelectionError
    when no run matches."""
    if which == "all":
        return list(labels)
    if which == "latest":
        candidates = [label for label in labels if with_results is None or label in with_results]
        return candidates[-1:] or labels[-1:]
    if which in labels:
        return [which]
    if which in mapping:
        return [mapping[which]]
    instant = records.run_instant(which)
    for stamp, label in mapping.items():
        if instant is not None and records.run_instant(stamp) == instant:
            return [label]
    shown = ", ".join(labels) if labels else "none"
    raise SelectionError(f'no run "{which}" in the inputs; runs found: {shown}')


def select(data: reading.Records, which: str = "all", gap: datetime.timedelta = DEFAULT_GAP
           ) -> Selection:
    """Splits the Records `data` into the Selection that `which` names."""
    results, trades = data.results, data.trades
    folders = [run_folder(path) for path in data.files]
    result_runs, trade_runs, mapping, labels = assign_runs(folders, results, trades, gap)
    # The latest run is the latest with result lines, not a stray trade file.
    chosen = choose_runs(which, labels, mapping, set(result_runs.dropna()))

    results = _with_run(results, result_runs, chosen)
    trades = _with_run(trades, trade_runs, chosen)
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
        repeats=_repeats(combos, repeated),
    )


def assign_runs(folders: list[str | None], results: pd.DataFrame, trades: pd.DataFrame,
            gap: datetime.timedelta) -> tuple[pd.Series, pd.Series, dict[str, str], list[str]]:
    """Each line's run label (results, trades), the map from stamp to run
    label, and the labels ordered by the run's first stamp."""
    frames = [results, trades]
    by_folder = [pd.Series(np.array(folders + [None], dtype=object)[f["source"].cat.codes.to_numpy()],
                           index=f.index, dtype=object) for f in frames]
    stamps = [f["run_at"].astype(object) for f in frames]
    # Stamps seen in run folders, and the folder's first stamp (for order).
    mapping: dict[str, str] = {}
    starts: dict[str, tuple] = {}
    for folder, stamp in zip(pd.concat(by_folder), pd.concat(stamps)):
        if folder is None or stamp is None:
            continue
        key = (records.run_instant(stamp), stamp)
        if folder not in starts or key < starts[folder]:
            starts[folder] = key
        if stamp not in mapping or starts[mapping[stamp]] > starts[folder]:
            mapping[stamp] = folder
    loose = {s for folder, s in zip(pd.concat(by_folder), pd.concat(stamps))
             if folder is None and s is not None and s not in mapping}
    grouped, group_labels = group_stamps(loose, gap)
    mapping.update(grouped)
    starts.update((label, (records.run_instant(label), label)) for label in group_labels)
    labels = sorted(starts, key=lambda label: starts[label])
    assigned = [folder.where(folder.notna(), stamp.map(mapping)) for folder, stamp in zip(by_folder, stamps)]
    return assigned[0], assigned[1], mapping, labels


def _repeats(combos: pd.DataFrame, repeated: pd.Series) -> list[tuple[str, str, int]]:
    """(file of the repeat, file of the first copy, rows) for the repeated
    rows, most rows first."""
    if not repeated.any():
        return []
    source = combos["source"].astype(object)
    first = source.groupby([combos[k] for k in ROW_KEY], observed=True, sort=False).transform("first")
    pairs = pd.DataFrame({"repeat": source[repeated], "first": first[repeated]})
    counted = pairs.value_counts(sort=False).reset_index(name="count")
    counted = counted.sort_values(["count", "repeat", "first"], ascending=[False, True, True], kind="stable")
    return [(str(r), str(f), int(n)) for r, f, n in counted.itertuples(index=False)]


def _with_run(frame: pd.DataFrame, labels: pd.Series, chosen: list[str]) -> pd.DataFrame:
    """The lines of the chosen runs, with a `run` column ordered by time."""
    run = pd.Categorical(labels, categories=chosen, ordered=True)
    return frame.assign(run=run)[pd.notna(run)]
