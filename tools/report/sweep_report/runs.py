"""Runs: which lines belong to one sweep, which runs the report covers, and
the duplicates inside a run.

The batch recipes put each run in a folder of its own,
`<out dir>/<run id>/sweep-K.jsonl` and `trades-K.jsonl`: files so named
belong to the run of their folder whatever their stamps (shards of an array
job may start hours apart when the queue is full). The run is named by the
folder's path relative to the common parent of all run folders read, so
`a/day1` and `b/day1` stay two runs; folders that share a stamp are copies
of one run.

Any other file is loose, and its lines are told by their run stamp. Shards
of one sweep are separate processes, often on separate machines, so their
stamps differ by seconds or minutes; stamps that follow each other within
`gap` belong to one run, and the run is named after its first stamp. But two
stamps that both hold the same (instrument, bar size, strategy, threshold)
are two sweeps, never one run: a stamp that repeats a setting of the run so
far starts a new one. A loose line whose stamp is also in a run folder
belongs to that run: a stamp is one start of the program.

The same line read twice counts once. Two different lines with the same
stamp, host and key cannot both be the program's, unless they are the two
downloads of an instrument the exchange listed twice (see
refuse_conflicts): other ones are refused.
"""

import datetime
import os
import re
from collections.abc import Callable, Iterable
from dataclasses import dataclass, field

import numpy as np
import pandas as pd

from . import reading, records

DEFAULT_GAP = datetime.timedelta(minutes=30)

# The names the batch recipes give a shard's result and trade files.
_SHARD_FILE = re.compile(r"(sweep|trades)-([0-9]+)\.jsonl")

# What makes a result row or a trade unique within a run.
SETTING_KEY = ["inst_id", "interval", "strategy", "threshold"]
ROW_KEY = ["run", *SETTING_KEY]
TRADE_KEY = ROW_KEY + ["side", "entry_index", "entry_time"]
# What one start of the program writes once: a line's identity.
LINE_KEY = {"results": ["run_at", "host", *SETTING_KEY],
            "trades": ["run_at", "host", *SETTING_KEY, "side", "entry_index", "entry_time"]}

# Given chains of loose stamps (each within the gap of the one before),
# the pairs of stamps of a chain that hold a common setting key.
Clashes = Callable[[list[list[str]]], set[frozenset[str]]]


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
    """The folder of a shard file of the batch layout, as an absolute path,
    or None for a loose file."""
    if not _SHARD_FILE.fullmatch(os.path.basename(path)):
        return None
    return os.path.dirname(os.path.abspath(path))


def folder_names(folders: Iterable[str]) -> dict[str, str]:
    """Each run folder's name: its path relative to the common parent of all
    of them (the folder's own name when they share one parent)."""
    folders = sorted(set(folders))
    parents = {os.path.dirname(f) for f in folders}
    try:
        common = os.path.commonpath(sorted(parents)) if parents else ""
    except ValueError:  # absolute and relative paths mixed
        common = ""
    return {f: os.path.relpath(f, common) if common else f for f in folders}


def group_stamps(stamps: Iterable[str], gap: datetime.timedelta = DEFAULT_GAP,
                 clashes: Clashes | None = None) -> tuple[dict[str, str], list[str]]:
    """Maps each run stamp to its run's label (the earliest stamp of the
    run) and returns (mapping, labels oldest first). Stamps are ordered by
    the instant they name, whatever their time zone; a stamp more than `gap`
    after the one before it starts a new run, and so does a stamp that
    `clashes` says holds a setting key of a stamp already in the run."""
    ordered = sorted(set(stamps), key=lambda s: (records.run_instant(s), s))
    chains: list[list[str]] = []
    previous = None
    for stamp in ordered:
        instant = records.run_instant(stamp)
        if previous is None or instant - previous > gap:
            chains.append([])
        chains[-1].append(stamp)
        previous = instant
    pairs = clashes([c for c in chains if len(c) > 1]) if clashes else set()
    mapping, labels = {}, []
    for chain in chains:
        current: list[str] = []
        for stamp in chain:
            if not current or any(frozenset((s, stamp)) in pairs for s in current):
                labels.append(stamp)
                current = []
            current.append(stamp)
            mapping[stamp] = labels[-1]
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
    refuse_conflicts(results, trades)
    folders = [run_folder(path) for path in data.files]
    line_folders = np.array(folders + [None], dtype=object)[results["source"].cat.codes.to_numpy()]
    loose = results[pd.isna(line_folders)]
    result_runs, trade_runs, mapping, labels = assign_runs(
        folders, results, trades, gap, sharing_keys(loose[~failed_downloads(loose)]))
    # The latest run is the latest with result lines, not a stray trade file.
    chosen = choose_runs(which, labels, mapping, set(result_runs.dropna()))

    results = _with_run(results, result_runs, chosen)
    trades = _with_run(trades, trade_runs, chosen)
    failed = failed_downloads(results)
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


def failed_downloads(results: pd.DataFrame) -> pd.Series:
    """Which result rows are failed downloads (with "error", or with an
    empty "strategy" when the error had no text)."""
    return results["error"].notna() | (results["strategy"] == "")


def sharing_keys(lines: pd.DataFrame) -> Clashes:
    """Clashes among the stamps of `lines` (combination rows of loose
    files): pairs of stamps of one chain that hold the same setting key."""
    def clashes(chains: list[list[str]]) -> set[frozenset[str]]:
        chain_of = {stamp: n for n, chain in enumerate(chains) for stamp in chain}
        stamps = lines["run_at"].astype(object)
        chain = stamps.map(chain_of)
        held = chain.notna().to_numpy()
        keys = pd.DataFrame({**{k: lines[k].astype(object).to_numpy()[held] for k in SETTING_KEY},
                             "run_at": stamps.to_numpy()[held], "chain": chain.to_numpy()[held]})
        keys = keys.drop_duplicates()
        both = keys.merge(keys, on=["chain", *SETTING_KEY])
        both = both[both["run_at_x"] != both["run_at_y"]]
        return {frozenset(pair) for pair in zip(both["run_at_x"], both["run_at_y"])}
    return clashes


def assign_runs(folders: list[str | None], results: pd.DataFrame, trades: pd.DataFrame,
                gap: datetime.timedelta, clashes: Clashes | None = None
                ) -> tuple[pd.Series, pd.Series, dict[str, str], list[str]]:
    """Each line's run label (results, trades), the map from stamp to run
    label, and the labels ordered by the run's first stamp. `folders` are
    the run folders (see run_folder) of the sources the frames' `source`
    codes number; `clashes` tells loose stamps that cannot be one run."""
    frames = [results, trades]
    by_folder = [pd.Series(np.array(folders + [None], dtype=object)[f["source"].cat.codes.to_numpy()],
                           index=f.index, dtype=object) for f in frames]
    stamps = [f["run_at"].astype(object) for f in frames]
    pairs = pd.DataFrame({"folder": pd.concat(by_folder), "stamp": pd.concat(stamps)}).drop_duplicates()
    in_folders = pairs[pairs["folder"].notna() & pairs["stamp"].notna()]
    # Folders that share a stamp hold copies of one run: one union each.
    union = {folder: folder for folder in in_folders["folder"]}

    def root(folder: str) -> str:
        while union[folder] != folder:
            folder = union[folder]
        return folder
    first_folder: dict[str, str] = {}
    starts: dict[str, tuple] = {}
    for folder, stamp in zip(in_folders["folder"], in_folders["stamp"]):
        key = (records.run_instant(stamp), stamp)
        if folder not in starts or key < starts[folder]:
            starts[folder] = key
        if stamp in first_folder:
            union[root(folder)] = root(first_folder[stamp])
        else:
            first_folder[stamp] = folder
    names = folder_names(union)
    # A union is named after its earliest folder.
    run_of: dict[str, str] = {}
    for folder in sorted(union, key=lambda f: (starts[f], names[f])):
        run_of.setdefault(root(folder), names[folder])
    folder_run = {folder: run_of[root(folder)] for folder in union}
    run_starts: dict[str, tuple] = {}
    for folder, run in folder_run.items():
        run_starts[run] = min(run_starts.get(run, starts[folder]), starts[folder])
    mapping = {stamp: folder_run[folder] for stamp, folder in first_folder.items()}
    loose = set(pairs["stamp"][pairs["folder"].isna() & pairs["stamp"].notna()]) - set(mapping)
    grouped, group_labels = group_stamps(loose, gap, clashes)
    mapping.update(grouped)
    run_starts.update((label, (records.run_instant(label), label)) for label in group_labels)
    labels = sorted(run_starts, key=lambda label: run_starts[label])
    assigned = [folder.map(folder_run).where(folder.notna(), stamp.map(mapping))
                for folder, stamp in zip(by_folder, stamps)]
    return assigned[0], assigned[1], mapping, labels


def refuse_conflicts(results: pd.DataFrame, trades: pd.DataFrame) -> None:
    """Raises reading.InputError, naming both places, for lines with the
    same stamp, host and key (LINE_KEY) that cannot all be the program's.
    One start of the program writes a key once, or again for an instrument
    the exchange listed twice (then with the data of a later download, so
    the lines may differ); all of them go to one file. Copies of that file,
    whole or in part, or concatenations of shards, hold some of the same
    lines. So two files conflict on a key when each holds lines of it and
    none of one file's lines is among the other's, unless they are two
    shards of one run (other_shards)."""
    for table, frame in (("results", results[~failed_downloads(results)]), ("trades", trades)):
        key = LINE_KEY[table]
        repeated = frame[frame.duplicated(key, keep=False)]
        if repeated.empty:
            continue
        content = [c for c in repeated.columns if c not in ("source", "line", "error")]
        # Keys with more than one version, and their first line per file and version.
        versions = repeated.drop_duplicates(content)
        several = versions[versions.duplicated(key, keep=False)]
        if several.empty:
            continue
        lines = repeated.merge(several[key].drop_duplicates(), on=key)
        lines = lines.assign(version=lines.groupby(content, observed=True, sort=False).ngroup())
        lines = lines.assign(code=lines["source"].cat.codes.to_numpy())
        lines = lines.sort_values(["code", "line"], kind="stable")
        for _, group in lines.groupby(key, observed=True, sort=False):
            held = group.groupby("code", sort=True)["version"].agg(frozenset)
            if len(held) < 2:
                continue
            codes = list(held.index)
            for a, b in ((a, b) for i, a in enumerate(codes) for b in codes[i + 1:]):
                if held[a].isdisjoint(held[b]) and not other_shards(str(group["source"].cat.categories[a]),
                                                                     str(group["source"].cat.categories[b])):
                    earlier = group[group["code"] == a].iloc[0]
                    later = group[group["code"] == b].iloc[0]
                    raise reading.InputError(
                        str(later["source"]), int(later["line"]),
                        f"differs from {earlier['source']}:{earlier['line']}, a line with the same "
                        "run stamp, host and key: two different lines cannot both be the sweep's")


def other_shards(first: str, second: str) -> bool:
    """Whether two files are the outputs of two shards of one batch run (one
    folder, other shard numbers): two starts of the program, which download
    an instrument listed twice each on its own, so their lines of it may differ."""
    one, two = _SHARD_FILE.fullmatch(os.path.basename(first)), _SHARD_FILE.fullmatch(os.path.basename(second))
    return bool(one and two and one.group(2) != two.group(2)
                and os.path.dirname(os.path.abspath(first)) == os.path.dirname(os.path.abspath(second)))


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
