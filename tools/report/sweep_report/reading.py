"""Reads result and trade files into two data frames, refusing anything that
is not the sweep's own output.

Every line is decoded with a correctly rounded JSON reader, so a threshold
written as 0.3 is the double 0.3 and not 0.30000000000000004. Lines are
classified one by one by their members, so result files, trade files and
concatenations of shards can be given in any mix.
"""

import gc
import json
import operator
import os
import re
import stat
from dataclasses import dataclass, field
from typing import BinaryIO

import numpy as np
import pandas as pd
import ujson

from . import checks, grid, records

# Lines converted to columns at a time. Few Python objects alive at once is
# what makes reading fast: with 4096 rows a batch reads a third faster than
# with 65536 (measured on a million rows).
BATCH = 4096

_ROW_COLUMNS = list(records.ROW_FIELDS.items()) + list(records.METRIC_FIELDS.items()) + [
    ("error", "optional string")
]
_TRADE_COLUMNS = list(records.TRADE_FIELDS.items())
_row_getter = operator.itemgetter(*records.ROW_FIELDS)
_metrics_getter = operator.itemgetter(*records.METRIC_FIELDS)
_trade_getter = operator.itemgetter(*records.TRADE_FIELDS)


class InputError(Exception):
    """An input that cannot be reported: names the file and, where one is to
    blame, the line."""

    def __init__(self, path: str, line: int, message: str) -> None:
        super().__init__(f"{path}:{line}: {message}" if line else f"{path}: {message}")
        self.path, self.line, self.message = path, int(line), message


@dataclass
class Records:
    """What the inputs hold. `results` has one row per result line and
    `trades` one per trade line, both with the columns of their line layout
    (metrics flattened, "provider" dropped once checked) plus `source` (the
    file) and `line` (1-based). Text columns are categorical; `interval` is
    ordered by bar duration; `error` is missing on combination rows."""

    results: pd.DataFrame
    trades: pd.DataFrame
    files: list = field(default_factory=list)
    empty_files: list = field(default_factory=list)


def find_files(paths: list[str]) -> list[str]:
    """The files to read, in the order given: files as named, directories
    searched (recursively, in name order) for *.jsonl. Raises InputError for
    a path that does not exist."""
    files = []
    for path in paths:
        if os.path.isdir(path):
            files += sorted(_jsonl_below(path))
        elif os.path.exists(path):
            files.append(path)
        else:
            raise InputError(path, 0, "no such file or directory")
    # A file named twice (a glob and its directory) is read once.
    unique: dict[str, str] = {}
    for path in files:
        unique.setdefault(os.path.realpath(path), path)
    return list(unique.values())


def _jsonl_below(top: str) -> list[str]:
    """The *.jsonl files below the folder `top`, at any depth (walked without
    recursion; links to folders are not entered). InputError for a folder
    that cannot be listed, whose files would otherwise be left out unseen."""
    found, pending = [], [top]
    while pending:
        folder = pending.pop()
        try:
            with os.scandir(folder) as entries:
                for entry in entries:
                    if entry.is_dir(follow_symlinks=False):
                        pending.append(entry.path)
                    elif entry.name.endswith(".jsonl"):
                        found.append(entry.path)
        except OSError as e:
            raise InputError(folder, 0, f"cannot be listed ({e.strerror or e})") from None
    return found


# Files are read in pieces of about this many bytes, which bounds the
# memory that a file's raw text takes. (Reading the pieces in parallel
# processes was measured slower on a 2-core machine: shipping the columns
# back costs more than the parsing it spreads.)
PIECE_BYTES = 1 << 20


def read_files(files: list[str], piece_bytes: int = PIECE_BYTES) -> Records:
    """Reads every file into Records. Raises InputError, naming the file and
    line, at the first line that is not a result or trade line of the sweep
    (not a regular file, a line too long, not JSON, a member named twice,
    other members, a member of the wrong type, a number that is not finite,
    an unknown provider, bar size, side, exit reason or a run stamp that is
    not RFC 3339), or at the first line the program cannot have written
    (see checks)."""
    rows, trades = _Table(_ROW_COLUMNS), _Table(_TRADE_COLUMNS)
    empty = []
    enabled = gc.isenabled()
    # The reader makes millions of short-lived objects and no cycles; the
    # cycle collector would only rescan them again and again.
    gc.disable()
    try:
        for source, path in enumerate(files):
            if not _read_file(source, path, piece_bytes, rows, trades):
                empty.append(path)
    finally:
        if enabled:
            gc.enable()
    # Lines name their file as text: a name that is not UTF-8 shows its bytes as \xHH.
    names = [text_name(path) for path in files]
    empty = [text_name(path) for path in empty]
    data = Records(rows.frame(names), trades.frame(names), names, empty)
    for frame, check in ((data.results, checks.wrong_result), (data.trades, checks.wrong_trade)):
        wrong = check(frame)
        if wrong is not None:
            at, message = wrong
            raise InputError(str(frame["source"].iloc[at]), int(frame["line"].iloc[at]), message)
    return data


def text_name(path: str) -> str:
    """`path` as text: the bytes of a name that are not UTF-8 (which Python
    keeps as lone surrogates) written as \\xHH."""
    try:
        path.encode("utf-8")
        return path
    except UnicodeEncodeError:
        return os.fsencode(path).decode("utf-8", "backslashreplace")


# The longest line read: the longest the sweep can write, and a cap that keeps
# a file without line ends from filling the memory. A line is a few hundred
# bytes but for its instrument id, which comes from the exchange's list (a
# reply of at most grid.REPLY_BYTES) and takes at most 6 bytes a byte once
# escaped (\u003c); the error text (512 bytes before escaping), the host
# name and the numbers fit in the 64 KiB added.
MAX_LINE_BYTES = 6 * grid.REPLY_BYTES + (1 << 16)


def open_regular(path: str) -> BinaryIO:
    """`path` opened for reading if it is a regular file (a link to one
    counts). Raises InputError for anything else (a FIFO, a device such as
    /dev/zero, a directory, a socket) without waiting on it: the file is
    opened without blocking and checked on the open descriptor."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise InputError(path, 0, _NOT_REGULAR)
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        raise InputError(path, 0, e.strerror or str(e)) from None
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise InputError(path, 0, _NOT_REGULAR)
        os.set_blocking(descriptor, True)
        return os.fdopen(descriptor, "rb")
    except BaseException:
        os.close(descriptor)
        raise


_NOT_REGULAR = "not a regular file (a FIFO, device, socket or directory is not read)"


def _read_file(source, path, piece_bytes, rows, trades):
    """Adds a file's lines to the tables; False when it has none."""
    lines, added = 0, len(rows.parts) + len(trades.parts)
    try:
        with open_regular(path) as handle:
            while True:
                data = handle.read(piece_bytes)
                if not data:
                    break
                # Finish the piece at a line end.
                if not data.endswith(b"\n"):
                    data += handle.readline(MAX_LINE_BYTES + 1)
                lines = _parse(source, data, lines, rows, trades)
    except OSError as e:
        raise InputError(path, 0, e.strerror or str(e)) from None
    except InputError as e:
        if e.path:
            raise
        if _is_summary_file(path):
            raise InputError(path, 0, SUMMARY_REFUSAL) from None
        raise InputError(path, e.line, e.message) from None
    return len(rows.parts) + len(trades.parts) > added


SUMMARY_REFUSAL = ("this is a run summary, not result or trade lines "
                   "(the report reads the sweep-K.jsonl and trades-K.jsonl files beside it)")
# The members a run summary always has (the ones the completeness check reads).
_SUMMARY_KEYS = frozenset({"shard", "shards", "combos", "failed", "trades"})
# A summary is a few hundred bytes; anything far larger is not one.
_SUMMARY_MAX_BYTES = 1 << 16


def _is_summary(record: object) -> bool:
    return type(record) is dict and _SUMMARY_KEYS <= record.keys()


def _is_summary_file(path: str) -> bool:
    """Whether the whole file is one JSON object with a run summary's
    members (the program prints it over several lines)."""
    try:
        with open_regular(path) as handle:
            text = handle.read(_SUMMARY_MAX_BYTES + 1)
        return len(text) <= _SUMMARY_MAX_BYTES and _is_summary(ujson.loads(text))
    except (OSError, ValueError, InputError):
        return False


def _parse(source, data, lines_before, rows, trades):
    """Adds the lines of `data` to the tables and returns the number of the
    last line; raises InputError (without a path) for a line that is not a
    result or trade line."""
    # Values go into one flat list per layout, line after line; a column is
    # then a strided slice, far cheaper than transposing tuples.
    row_values: list = []
    trade_values: list = []
    row_extend, row_append, trade_extend = row_values.extend, row_values.append, trade_values.extend
    row_width, trade_width = len(_ROW_COLUMNS) + 1, len(_TRADE_COLUMNS) + 1
    loads, row_getter, metrics_getter, trade_getter = ujson.loads, _row_getter, _metrics_getter, _trade_getter
    row_members, trade_members = records.ROW_MEMBERS, records.TRADE_MEMBERS
    metric_members = len(records.METRIC_FIELDS)
    lines = data.split(b"\n")
    if lines and not lines[-1]:
        lines.pop()
    if max(map(len, lines), default=0) > MAX_LINE_BYTES:
        at = next(i for i, line in enumerate(lines) if len(line) > MAX_LINE_BYTES)
        raise InputError("", lines_before + at + 1, f"a line longer than {MAX_LINE_BYTES:,} bytes, "
                                                    "which the sweep never writes")
    number = lines_before
    members = 0
    # The fast path tells the layouts apart by their member count; with
    # every expected member present that pins the exact member set. Any
    # surprise goes to _refusal, which says precisely what is wrong.
    for line in lines:
        number += 1
        try:
            record = loads(line)
            size = len(record)
            if size == trade_members:
                trade_extend(trade_getter(record))
                members += size
                trade_values.append(number)
                if len(trade_values) >= BATCH * trade_width:
                    trades.add(source, trade_values)
                    trade_values.clear()
                continue
            metrics = record[records.METRICS]
            if len(metrics) != metric_members or type(metrics) is not dict:
                raise TypeError
            if size == row_members:
                error = None
            elif size == row_members + 1:
                error = record[records.ERROR]
            else:
                raise TypeError
            head, tail = row_getter(record), metrics_getter(metrics)
            members += size + metric_members
        except (ValueError, TypeError, KeyError):
            if not line.strip():
                continue
            raise InputError("", number, _refusal(line)) from None
        row_extend(head)
        row_extend(tail)
        row_append(error)
        row_append(number)
        if len(row_values) >= BATCH * row_width:
            rows.add(source, row_values)
            row_values.clear()
    rows.add(source, row_values)
    trades.add(source, trade_values)
    _refuse_duplicate_keys(data, lines, lines_before, members)
    return number


# A member's name ends with a quote and a colon, spaces allowed between.
_NAME_END = re.compile(rb'"[ \t\r\n]*:')


def _refuse_duplicate_keys(data, lines, lines_before, members):
    """Raises InputError (without a path) for a line of `data` that names a
    member twice, which the JSON reader would silently take the last of.
    `members` is how many members the parsed lines hold. Every name is
    followed by `":` (or spaces, then a colon), so when there are no more of
    those than members, no name can repeat; otherwise the lines are checked
    one by one (a quote escaped in a text can also be followed by a colon)."""
    # (A line holds no line feed, the fourth kind of JSON space.)
    if data.count(b'":') == members and not any(w + b":" in data for w in (b" ", b"\t", b"\r")):
        return
    for offset, line in enumerate(lines):
        if len(_NAME_END.findall(line)) <= 1:
            continue
        twice = _repeated_name(line)
        if twice is not None:
            raise InputError("", lines_before + offset + 1, f'"{twice}" is given twice in one object')


def _repeated_name(line):
    """The first member name that a JSON line gives twice in one object, or None."""
    found: list[str] = []

    def pairs(items):
        names = [name for name, _ in items]
        if len(set(names)) < len(names) and not found:
            found.append(next(n for i, n in enumerate(names) if n in names[:i]))
        return dict(items)
    try:
        json.loads(line, object_pairs_hook=pairs)
    except (ValueError, RecursionError):
        # Deeper than this reader goes: refused later as a member of the wrong type.
        return None
    return found[0] if found else None


def _refusal(line):
    """Why a line is not a result or trade line."""
    try:
        record = ujson.loads(line)
    except ValueError as e:
        return f"not a JSON line ({e})"
    if type(record) is not dict:
        return f"a JSON {type(record).__name__} where a result or trade object was expected"
    if _is_summary(record):
        return SUMMARY_REFUSAL
    keys = record.keys()
    if keys == records.ROW_KEYS or keys == records.ROW_KEYS_WITH_ERROR:
        return _wrong_metrics(record["metrics"])
    return _wrong_members(keys)


def _wrong_members(keys):
    keys = set(keys)
    # Name the differences from whichever layout the line is closer to.
    kinds = [("result", records.ROW_KEYS, {"error"}), ("trade", records.TRADE_KEYS, set())]
    kind, expected, optional = max(kinds, key=lambda k: len(keys & k[1]))
    missing = sorted(expected - keys)
    extra = sorted(keys - expected - optional)
    parts = []
    if missing:
        parts.append("missing " + ", ".join(f'"{k}"' for k in missing))
    if extra:
        parts.append("unexpected " + ", ".join(f'"{k}"' for k in extra))
    return f"not a result or trade line of the sweep (as a {kind} line: {'; '.join(parts)})"


def _wrong_metrics(metrics):
    if type(metrics) is not dict:
        return '"metrics" must be an object'
    missing = sorted(records.METRIC_KEYS - metrics.keys())
    extra = sorted(metrics.keys() - records.METRIC_KEYS)
    parts = ([f"missing {missing}"] if missing else []) + ([f"unexpected {extra}"] if extra else [])
    return '"metrics" has other members than a result line: ' + "; ".join(parts)


class _Strings:
    """Codes for the texts of one column, shared by all batches and files."""

    def __init__(self) -> None:
        self.index: dict[str, int] = {}
        self.values: list[str] = []

    def code(self, text: str) -> int:
        code = self.index.get(text)
        if code is None:
            code = self.index[text] = len(self.values)
            self.values.append(text)
        return code


_JSON_TYPE = {str: "string", int: "integer", float: "number", bool: "boolean",
              dict: "object", list: "array", type(None): "null"}
_ALLOWED: dict[str, set[type]] = {
    "string": {str},
    "optional string": {str, type(None)},
    "integer": {int},
    "number": {int, float},
}


def _wrong_type(name, kind, column, lines):
    bad = next(i for i, v in enumerate(column) if type(v) not in _ALLOWED[kind])
    raise InputError("", lines[bad], f'"{name}" must be a {kind}, not a {_JSON_TYPE[type(column[bad])]}')


class _Table:
    """Typed columns of one line layout, grown a batch at a time."""

    def __init__(self, columns: list[tuple[str, str]]) -> None:
        self.columns = columns
        self.strings = {name: _Strings() for name, kind in columns if kind.endswith("string")}
        self.parts: list[dict[str, np.ndarray]] = []

    def add(self, source: int, flat: list) -> None:
        """Converts a batch of lines given as one flat list: each line's
        values in column order, then its line number."""
        if not flat:
            return
        width = len(self.columns) + 1
        values = [flat[i::width] for i in range(width)]
        lines = np.array(values[-1], dtype=np.int64)
        part: dict[str, np.ndarray] = {"source": np.full(len(lines), source, dtype=np.int32),
                                       "line": lines}
        for (name, kind), column in zip(self.columns, values):
            if kind.endswith("string"):
                part[name] = self._codes(name, kind, column, lines)
                continue
            if not set(map(type, column)) <= set(_ALLOWED[kind]):
                _wrong_type(name, kind, column, lines)
            if kind == "integer":
                part[name] = self._integers(name, column, lines)
            else:
                part[name] = self._numbers(name, column, lines)
        self.parts.append(part)

    def _empty_part(self):
        dtypes = {"string": np.int32, "optional string": np.int32, "integer": np.int64,
                  "number": np.float64}
        part = {"source": np.zeros(0, np.int32), "line": np.zeros(0, np.int64)}
        part.update((name, np.zeros(0, dtypes[kind])) for name, kind in self.columns)
        return part

    def _codes(self, name, kind, column, lines):
        # Checked before factorize, which fails on an object or array.
        if not set(map(type, column)) <= _ALLOWED[kind]:
            _wrong_type(name, kind, column, lines)
        values = np.empty(len(column), dtype=object)
        values[:] = column
        local, uniques = pd.factorize(values, use_na_sentinel=True)
        for position, text in enumerate(uniques):
            problem = _check_text(name, text)
            if problem:
                raise InputError("", lines[np.argmax(local == position)], problem)
        strings = self.strings[name]
        mapping = np.array([strings.code(u) for u in uniques] + [-1], dtype=np.int32)
        return mapping[local]

    @staticmethod
    def _integers(name: str, column: list, lines: np.ndarray) -> np.ndarray:
        try:
            return np.array(column, dtype=np.int64)
        except OverflowError:
            bad = next(i for i, v in enumerate(column) if not -(2**63) <= v < 2**63)
            raise InputError("", lines[bad], f'"{name}" does not fit in 64 bits') from None

    @staticmethod
    def _numbers(name: str, column: list, lines: np.ndarray) -> np.ndarray:
        try:
            values = np.array(column, dtype=np.float64)
        except OverflowError:
            bad = next(i for i, v in enumerate(column) if isinstance(v, int) and abs(v) >= 2**1024)
        else:
            finite = np.isfinite(values)
            if finite.all():
                return values
            bad = int(np.argmin(finite))
        raise InputError("", lines[bad], f'"{name}" is not a finite number')

    def frame(self, files: list[str]) -> pd.DataFrame:
        parts = self.parts or [self._empty_part()]
        names = [n for n in parts[0] if n != "provider"]
        data = {n: np.concatenate([p[n] for p in parts]) for n in names}
        data["source"] = pd.Categorical.from_codes(data["source"], files)
        for name, strings in self.strings.items():
            if name == "provider":
                continue
            categories = strings.values
            ordered = False
            if name == "interval":
                # Keep the codes, order the categories by duration.
                order = sorted(range(len(categories)), key=lambda i: records.bar_order(categories[i]))
                remap = np.empty(len(categories) + 1, dtype=np.int32)
                remap[order] = np.arange(len(order), dtype=np.int32)
                remap[-1] = -1
                data[name] = remap[data[name]]
                categories = [categories[i] for i in order]
                ordered = True
            data[name] = pd.Categorical.from_codes(data[name], categories, ordered=ordered)
        return pd.DataFrame(data)


def _check_text(name, text):
    """Why a text member cannot come from the sweep, or None."""
    if text is None:
        return None
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return f'"{name}" holds an escaped lone surrogate, which is not text'
    if name == "provider" and text != records.PROVIDER:
        return f'"provider" is "{text}", not "{records.PROVIDER}"'
    if name == "interval" and records.bar_minutes(text) is None:
        return f'"interval" "{text}" is not a bar size such as 1m, 15m or 2h'
    if name == "run_at" and records.run_instant(text) is None:
        return f'"run_at" "{text}" is not an RFC 3339 time stamp'
    if name == "side" and text not in records.SIDES:
        return f'"side" "{text}" is neither LONG nor SHORT'
    if name == "exit_reason" and text not in records.EXIT_REASONS:
        return f'"exit_reason" "{text}" is not one of {", ".join(records.EXIT_REASONS)}'
    return None
