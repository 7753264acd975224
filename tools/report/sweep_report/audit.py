"""An audit's figures (`--audit DIR`): the folder tolvarent-audit writes, the
sweep of a relay archive re-run under several rule sets, read and compared.

Each rule set's result and trade files are read, split into runs and summed
into the one model exactly as a report over files does (reading, runs,
file_lines), and ranked by the one leaderboard (board); so a rule set's
board is what `./report.sh` prints for those files. The data-quality lines
are outside input too, and are checked here line by line.
"""

import json
import math
import os
from dataclasses import dataclass, replace

import numpy as np
import pandas as pd
import ujson

from . import board, costs, file_lines, forward, grid, model, reading, records, runs

# The rule sets, the program's own first: every other is held against it.
RULE_SETS = ("as_specified", "stop_first", "closed_candles", "stop_first_closed_candles",
             "linear_short", "with_funding")
BASE = RULE_SETS[0]
# Left out by tolvarent-audit when its archive lacks what the set needs (the
# funding-rate histories): a folder without both its files has the others.
OPTIONAL = ("with_funding",)
QUALITY_FILE = "data_quality.jsonl"
# The longest data-quality line read.
MAX_QUALITY_LINE = reading.MAX_LINE_BYTES
# Leaderboard lines shown side by side, and settings followed across the sets.
TOP = 10
FOLLOWED = 5

# A data-quality line: member -> JSON kind, in the order written; "error"
# follows on a failed series only.
QUALITY_FIELDS = {
    "inst_id": "string",
    "interval": "string",
    "candles": "count",
    "forming_last": "boolean",
    "gaps": "count",
    "duplicates": "count",
    "flat_bars": "count",
    "zero_volume_bars": "count",
    "ambiguous_bars": "count",
    "trades": "count",
    "ambiguous_closes": "count",
    "forming_closes": "count",
    "impossible_bars": "count",
    "bad_volumes": "count",
    "beyond_limit": "count",
}
QUALITY_ERROR = "error"
COUNTS = [name for name, kind in QUALITY_FIELDS.items() if kind == "count"]
# The per-bar-size table: series and failed series, series whose newest
# candle was forming, the counts summed, the shares, and the report's
# implausible settings (see with_implausible).
QUALITY_COLUMNS = (["interval", "series", "failed", "forming_last"] + COUNTS
                   + ["ambiguous_share", "ambiguous_close_share", "forming_close_share",
                      "flat_share", "zero_volume_share", "implausible"])
TOTAL = "all"


class AuditError(Exception):
    """An audit folder that cannot be reported: names the file and, where
    one is to blame, the line."""

    def __init__(self, path: str, line: int, message: str) -> None:
        super().__init__(f"{path}:{line}: {message}" if line else f"{path}: {message}")


@dataclass
class RuleSet:
    """One rule set's sweep: its leaderboard (board.BOARD_COLUMNS), each
    setting's mean ROI (indexed by model.SETTING), the result rows, trades
    and failed series it holds (repeats of an instrument left out)."""

    name: str
    leaders: pd.DataFrame
    means: pd.Series
    rows: int
    trades: int
    failed: int


@dataclass
class Move:
    """A top line of the program's rules, followed: its setting (the
    line's lowest threshold), and under each rule set the rank of the line
    holding that setting and the setting's mean ROI (None where the set has
    no row of it)."""

    strategy: str
    interval: str
    threshold: float
    threshold_high: float
    ranks: dict
    means: dict


@dataclass
class Audit:
    """The figures of an audit folder. `correlations`: Spearman's rank
    correlation of each set's setting means with the program's rules' over
    the settings both have (`compared` of them), None where it cannot be
    computed; `quality`: QUALITY_COLUMNS, one line per bar size (shortest
    first) and a last line TOTAL over all."""

    folder: str
    sets: list
    correlations: dict
    compared: dict
    moves: list
    quality: pd.DataFrame


def compute(folder: str, fees: costs.Fees = costs.GROSS) -> Audit:
    """The figures of the audit in `folder`, net of the costs of each
    trade's fills under `fees` (those the report charged). Raises
    AuditError (a missing file, a data-quality line that is wrong, files
    that disagree) or reading.InputError (a result or trade line that is
    wrong)."""
    if not os.path.isdir(folder):
        raise AuditError(folder, 0, "no such audit folder (tolvarent-audit ARCHIVE_DIR -out DIR "
                                    "writes one)")
    paths = {name: (os.path.join(folder, name + ".jsonl"),
                    os.path.join(folder, name + "_trades.jsonl")) for name in RULE_SETS}
    for name in OPTIONAL:
        if not any(os.path.lexists(p) for p in paths[name]):
            del paths[name]
    quality_path = os.path.join(folder, QUALITY_FILE)
    for path in [p for pair in paths.values() for p in pair] + [quality_path]:
        if not os.path.isfile(path):
            raise AuditError(path, 0, "missing: an audit folder holds the result and trade "
                                      "files of each rule set of tolvarent-audit")
    stamp: list[str] = []
    read = {name: _rule_set(name, *pair, fees, stamp) for name, pair in paths.items()}
    sets = [rule_set for rule_set, _ in read.values()]
    quality = read_quality(quality_path)
    _check_against_results(quality, quality_path, read[BASE][1], paths[BASE])
    base = sets[0]
    correlations, compared = {}, {}
    for rule_set in sets:
        value, n = setting_correlation(base.means, rule_set.means)
        correlations[rule_set.name], compared[rule_set.name] = value, n
    return Audit(folder=folder, sets=sets, correlations=correlations, compared=compared,
                 moves=moves(sets), quality=quality_table(quality))


def _rule_set(name: str, results: str, trades: str, fees: costs.Fees, stamp: list[str]
              ) -> tuple[RuleSet, runs.Selection]:
    """One rule set read as a report reads files; `stamp` holds the run
    stamp of the sets read before (an audit has one)."""
    data = reading.read_files([results, trades])
    _check_kinds(data, results, trades)
    _check_stamp(data, stamp)
    selection = runs.select(data, "all")
    counted, held = int(selection.rows["trades"].sum()), len(selection.trades)
    if counted != held:
        raise AuditError(trades, 0, f"holds {held:,} trades, but the result lines of {results} "
                                    f"count {counted:,} (repeats of an instrument left out)")
    # A set without a trade has no cost to take off (and no trade file to need).
    agg = file_lines.aggregate(data, selection, fees if held else costs.GROSS)
    leaders = board.merged(board.leaderboard(agg))
    settings = agg.settings
    with np.errstate(divide="ignore", invalid="ignore"):
        means = pd.Series(settings["roi_sum"].to_numpy() / settings["rows"].to_numpy(),
                          index=pd.MultiIndex.from_frame(agg.keys))
    return RuleSet(name=name, leaders=leaders, means=means, rows=agg.overview.rows,
                   trades=int(settings["trades"].sum()), failed=agg.overview.failed), selection


def _check_kinds(data: reading.Records, results: str, trades: str) -> None:
    """Result lines only in the result file, trade lines only in the trade
    file, and at least one result line."""
    if data.results.empty:
        raise AuditError(results, 0, "holds no result line")
    misplaced = data.results[data.results["source"].astype(str) != results]
    if not misplaced.empty:
        raise AuditError(trades, int(misplaced["line"].iloc[0]),
                         "a result line in the trade file")
    misplaced = data.trades[data.trades["source"].astype(str) != trades]
    if not misplaced.empty:
        raise AuditError(results, int(misplaced["line"].iloc[0]),
                         "a trade line in the result file")


def _check_stamp(data: reading.Records, stamp: list[str]) -> None:
    """Every line of an audit carries the one run stamp of its start."""
    for frame in (data.results, data.trades):
        if frame.empty:
            continue
        if not stamp:
            stamp.append(str(frame["run_at"].iloc[0]))
        other = frame[frame["run_at"].astype(str) != stamp[0]]
        if not other.empty:
            first = other.iloc[0]
            raise AuditError(str(first["source"]), int(first["line"]),
                             f'"run_at" "{first["run_at"]}" differs from the audit\'s "{stamp[0]}": '
                             "the files come from more than one audit")


def read_quality(path: str) -> pd.DataFrame:
    """The data-quality lines of `path`: one row per line with the columns
    of QUALITY_FIELDS, "error" (None on a series that did not fail) and
    "line". Raises AuditError naming the line that is not one of
    tolvarent-audit's: not a JSON object, other members, a wrong type, an
    unknown bar size, counts that cannot be together, a series twice."""
    lines: list[dict] = []
    seen: dict[tuple[str, str], int] = {}
    try:
        with open(path, "rb") as handle:
            # A line is read up to the cap, never whole: the audit's lines
            # are as long as the sweep's at most (the same instrument id and
            # error text).
            def line() -> bytes:
                return handle.readline(MAX_QUALITY_LINE + 1)
            for number, raw in enumerate(iter(line, b""), start=1):
                if len(raw.rstrip(b"\n")) > MAX_QUALITY_LINE:
                    raise AuditError(path, number, f"a line longer than {MAX_QUALITY_LINE:,} "
                                                   "bytes, which tolvarent-audit never writes")
                if not raw.strip():
                    continue
                problem, record = _quality_line(raw)
                if problem:
                    raise AuditError(path, number, problem)
                series = (record["inst_id"], record["interval"])
                if series in seen:
                    raise AuditError(path, number, f"{series[0]} {series[1]} again (first on line "
                                                   f"{seen[series]}): a series has one line")
                seen[series] = number
                record["line"] = number
                record.setdefault(QUALITY_ERROR, None)
                lines.append(record)
    except OSError as e:
        raise AuditError(path, 0, e.strerror or str(e)) from None
    if not lines:
        raise AuditError(path, 0, "holds no data-quality line")
    return pd.DataFrame(lines, columns=list(QUALITY_FIELDS) + [QUALITY_ERROR, "line"])


_KINDS = {str: "a string", int: "an integer", float: "a number", bool: "a boolean",
          dict: "an object", list: "an array", type(None): "null"}


def _quality_line(raw: bytes) -> tuple[str, dict]:
    """(why the line is not a data-quality line or "", its record)."""
    try:
        record = ujson.loads(raw)
    except ValueError as e:
        return f"not a JSON line ({e})", {}
    if type(record) is not dict:
        return f"{_KINDS.get(type(record), 'a value')} where a data-quality object was expected", {}
    missing = [k for k in QUALITY_FIELDS if k not in record]
    extra = sorted(k for k in record if k not in QUALITY_FIELDS and k != QUALITY_ERROR)
    if missing or extra:
        parts = ([f"missing {', '.join(map(repr, missing))}"] if missing else []) + (
            [f"unexpected {', '.join(map(repr, extra))}"] if extra else [])
        return "not a data-quality line (" + "; ".join(parts).replace("'", '"') + ")", {}
    for name, kind in QUALITY_FIELDS.items():
        value = record[name]
        if kind == "count":
            if type(value) is not int:
                return f'"{name}" must be a whole number, not {json.dumps(value)[:40]}', {}
            if value < 0:
                return f'"{name}" is {value}, below 0', {}
        elif type(value) is not {"string": str, "boolean": bool}[kind]:
            return f'"{name}" must be a {kind}, not {_KINDS.get(type(value), "a value")}', {}
    if not record["inst_id"]:
        return '"inst_id" is empty', {}
    if record["interval"] not in grid.INTERVALS:
        return (f'"interval" "{record["interval"]}" is not one of the bar sizes swept '
                f'({", ".join(grid.INTERVALS)})'), {}
    if QUALITY_ERROR in record:
        error = record[QUALITY_ERROR]
        if type(error) is not str or not error:
            return '"error" must be a text that is not empty', {}
    return _impossible(record), record


def _impossible(q: dict) -> str:
    """Why the counts of a line cannot be together, or ""."""
    for part in ("duplicates", "flat_bars", "zero_volume_bars", "ambiguous_bars", "impossible_bars"):
        if q[part] > q["candles"]:
            return f'"{part}" {q[part]} exceeds "candles" {q["candles"]}'
    # A flat bar is one that traded: the two counts are apart.
    if q["flat_bars"] + q["zero_volume_bars"] > q["candles"]:
        return (f'"flat_bars" {q["flat_bars"]} and "zero_volume_bars" {q["zero_volume_bars"]} '
                f'exceed "candles" {q["candles"]}: a bar is one or the other')
    if q["candles"] and q["duplicates"] >= q["candles"]:
        return f'"duplicates" {q["duplicates"]}: the first of {q["candles"]} candles repeats none'
    if q["forming_last"] and not q["candles"]:
        return '"forming_last" is true on a series without candles'
    for part in ("ambiguous_closes", "forming_closes"):
        if q[part] > q["trades"]:
            return f'"{part}" {q[part]} exceeds "trades" {q["trades"]}'
    if q["forming_closes"] and not q["forming_last"]:
        return '"forming_closes" counted on a series whose newest candle was not forming'
    # An ambiguous bar is where a trade closed differently under stop-first.
    if q["ambiguous_bars"] > q["ambiguous_closes"]:
        return (f'"ambiguous_bars" {q["ambiguous_bars"]} exceeds "ambiguous_closes" '
                f'{q["ambiguous_closes"]}: each ambiguous bar closes a trade')
    if QUALITY_ERROR in q and q["trades"]:
        return f'"trades" {q["trades"]} on a failed series (it has "error")'
    return ""


def _check_against_results(quality: pd.DataFrame, path: str, selection: runs.Selection,
                           base: tuple[str, str]) -> None:
    """The data-quality lines cover the series of the program's rules'
    results, and count as many trades as its trade file holds (repeats of
    an instrument left out)."""
    lines = pd.concat([selection.rows, selection.failures])
    swept = set(zip(lines["inst_id"].astype(str), lines["interval"].astype(str)))
    listed = set(zip(quality["inst_id"], quality["interval"]))
    for series in sorted(swept - listed):
        raise AuditError(path, 0, f"no line for {series[0]} {series[1]}, a series of {base[0]}")
    for series in sorted(listed - swept):
        line = int(quality[(quality["inst_id"] == series[0])
                           & (quality["interval"] == series[1])]["line"].iloc[0])
        raise AuditError(path, line, f"{series[0]} {series[1]} is not a series of {base[0]}")
    counted, held = int(quality["trades"].sum()), len(selection.trades)
    if counted != held:
        raise AuditError(path, 0, f'"trades" add up to {counted:,}, but {base[1]} holds {held:,} '
                                  "trades (repeats of an instrument left out)")


def quality_table(quality: pd.DataFrame) -> pd.DataFrame:
    """QUALITY_COLUMNS per bar size (shortest first) and over all: the
    shares are ambiguous_bars / candles, ambiguous_closes / trades,
    forming_closes / trades, flat_bars / candles and zero_volume_bars /
    candles (NaN over nothing)."""
    frame = quality.assign(series=1, failed=quality[QUALITY_ERROR].notna().astype(int),
                           forming_last=quality["forming_last"].astype(int))
    summed = ["series", "failed", "forming_last"] + COUNTS
    table = frame.groupby("interval")[summed].sum()
    table = table.reindex([i for i in grid.INTERVALS if i in table.index])
    table.loc[TOTAL] = frame[summed].sum()
    table = table.reset_index(names="interval")
    with np.errstate(divide="ignore", invalid="ignore"):
        for share, part, whole in (("ambiguous_share", "ambiguous_bars", "candles"),
                                   ("ambiguous_close_share", "ambiguous_closes", "trades"),
                                   ("forming_close_share", "forming_closes", "trades"),
                                   ("flat_share", "flat_bars", "candles"),
                                   ("zero_volume_share", "zero_volume_bars", "candles")):
            table[share] = np.where(table[whole] > 0, table[part] / table[whole].where(
                table[whole] > 0, 1), np.nan)
    table["implausible"] = 0
    return table[QUALITY_COLUMNS]


def with_implausible(found: Audit, per_interval: dict[str, int]) -> Audit:
    """`found` with the report's implausible settings counted per bar size
    (`per_interval`) and over all in its data-quality table; a bar size the
    audit has no line for gets one, its other counts 0."""
    table = found.quality.set_index("interval")
    counted = [c for c in table.columns if not c.endswith("_share")]
    for interval, count in per_interval.items():
        if interval not in table.index:
            table.loc[interval] = [np.nan if c.endswith("_share") else 0 for c in table.columns]
        table.loc[interval, "implausible"] = count
    table.loc[TOTAL, "implausible"] = sum(per_interval.values())
    table[counted] = table[counted].astype(np.int64)
    order = [i for i in grid.INTERVALS if i in table.index] + [TOTAL]
    quality = table.reindex(order).reset_index(names="interval")
    return replace(found, quality=quality[QUALITY_COLUMNS])


def setting_correlation(a: pd.Series, b: pd.Series) -> tuple[float | None, int]:
    """Spearman's rank correlation of two sets' setting means over the
    settings both have (ties take their mean rank), and how many they are;
    None with fewer than 3 or a constant side."""
    both = a.index.intersection(b.index)
    left = a.reindex(both).to_numpy(np.float64)
    right = b.reindex(both).to_numpy(np.float64)
    value = forward.rank_correlation(left, right)
    compared = int((np.isfinite(left) & np.isfinite(right)).sum())
    return (None if math.isnan(value) else value), compared


def moves(sets: list[RuleSet]) -> list[Move]:
    """The FOLLOWED top lines of the first set, under every set."""
    base = sets[0].leaders.head(FOLLOWED)
    followed = []
    for line in base.itertuples(index=False):
        key = (str(line.strategy), str(line.interval), float(line.threshold))
        probe = pd.DataFrame([key], columns=model.SETTING)
        ranks, means = {}, {}
        for rule_set in sets:
            rank = int(board.board_ranks(probe, rule_set.leaders)[0])
            ranks[rule_set.name] = rank if rank <= len(rule_set.leaders) else None
            mean = rule_set.means.get(key)
            means[rule_set.name] = None if mean is None or math.isnan(mean) else float(mean)
        followed.append(Move(strategy=key[0], interval=key[1], threshold=key[2],
                             threshold_high=float(line.threshold_high), ranks=ranks, means=means))
    return followed


def check_same_sweep(folder: str, report: model.Aggregates, fees: costs.Fees, closed_only: bool,
                     inputs: str) -> None:
    """Refuses, with an AuditError naming the audit's as_specified file and
    `inputs` (what the report read), an audit whose as_specified lines are
    not the report's lines: the report must cover one run, as an audit is of
    one sweep, with the same instruments, the same result figures of every
    instrument and setting (net of the costs under `fees` and, with
    `closed_only`, without the trades closed at the end of the window, as
    the report's are), the
    same failed downloads and, where the report read trades, as many
    trades. `report` is the report's model, from files or the store."""
    results = os.path.join(folder, BASE + ".jsonl")
    data = reading.read_files([results, os.path.join(folder, BASE + "_trades.jsonl")])
    selection = runs.select(data, "all")
    held = not selection.trades.empty
    base = file_lines.aggregate(data, selection, fees if held else costs.GROSS, closed_only and held)
    problem = _sweep_difference(base, report)
    if problem:
        raise AuditError(results, 0, f"not the sweep of the report's lines ({inputs}): {problem}")


def _sweep_difference(audited: model.Aggregates, report: model.Aggregates) -> str:
    """The first way the report's lines differ from the audit's, or ""."""
    if len(report.runs) != 1:
        return (f"the report covers {len(report.runs)} runs ({report.runs[0]} to {report.runs[-1]}) "
                "and an audit is of one sweep; choose the audited run with --run")
    only_audit = sorted(set(audited.instruments) - set(report.instruments))
    only_report = sorted(set(report.instruments) - set(audited.instruments))
    if only_audit or only_report:
        parts = [f"only in the audit: {_some(only_audit)}"] if only_audit else []
        parts += [f"only in the report: {_some(only_report)}"] if only_report else []
        return (f"the audit swept {len(audited.instruments):,} instruments, the report's lines hold "
                f"{len(report.instruments):,}; " + "; ".join(parts))
    mine, theirs = _cells(audited), _cells(report)
    for key in sorted(mine.keys() | theirs.keys(),
                      key=lambda k: (k[0], k[1], records.bar_minutes(k[2]) or 0, k[3])):
        if mine.get(key) != theirs.get(key):
            return (f"{key[0]} {key[2]} {key[1]} {records.shortest(key[3])}: "
                    f"{_figures_text(mine.get(key))} in the audit, {_figures_text(theirs.get(key))} "
                    "in the report")
    failed = [(a.overview.failed, a.overview.failed_instruments,
               sorted((g.text, g.count) for g in a.failures)) for a in (audited, report)]
    if failed[0] != failed[1]:
        return (f"the audit has {_count(failed[0][0], 'failed download')} on "
                f"{_count(failed[0][1], 'instrument')}, the report's lines {failed[1][0]:,} on "
                f"{failed[1][1]:,}"
                + ("" if failed[0][:2] != failed[1][:2] else " with other error texts"))
    if report.overview.trades and report.overview.trades != audited.overview.trades:
        return (f"the audit holds {_count(audited.overview.trades, 'trade')}, the report's trade "
                f"files {report.overview.trades:,}")
    return ""


def _cells(agg: model.Aggregates) -> dict[tuple[str, str, str, float], tuple[float, ...]]:
    """(instrument, strategy, bar size, threshold) -> the figures of its rows."""
    keys = agg.keys
    strategies = keys["strategy"].astype(str).tolist()
    intervals = keys["interval"].astype(str).tolist()
    thresholds = keys["threshold"].astype(float).tolist()
    cells = agg.by_instrument
    figures = [cells[name].to_numpy(np.float64).tolist() for name in model.CELL_COLUMNS[2:]]
    return {(agg.instruments[unit], strategies[setting], intervals[setting], thresholds[setting]):
            tuple(values)
            for unit, setting, *values in zip(cells["unit"].tolist(), cells["setting"].tolist(),
                                              *figures)}


def _figures_text(figures: tuple[float, ...] | None) -> str:
    if figures is None:
        return "no line"
    named = dict(zip(model.CELL_COLUMNS[2:], figures))
    return (f"{_count(int(named['rows']), 'row')}, {_count(int(named['trades']), 'trade')}, "
            f"{int(named['wins'])} won, ROI {records.shortest(named['roi_sum'])}, max drawdown "
            f"{records.shortest(named['dd_sum'])}")


def _count(n: int, word: str) -> str:
    return f"{n:,} {word}{'' if n == 1 else 's'}"


def _some(names: list[str], shown: int = 3) -> str:
    """"A, B, C and 4 more"."""
    more = f" and {len(names) - shown:,} more" if len(names) > shown else ""
    return ", ".join(names[:shown]) + more
