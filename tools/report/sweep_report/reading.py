"""Reads result and trade files into two data frames, refusing anything that
is not the sweep's own output.

Every line is decoded with a correctly rounded JSON reader, so a threshold
written as 0.3 is the double 0.3 and not 0.30000000000000004. Lines are
classified one by one by their members, so result files, trade files and
concatenations of shards can be given in any mix.
"""

import gc
import multiprocessing
import operator
import os
from dataclasses import dataclass, field

import numpy as np
import pandas as pd
import ujson

from . import records

# Lines converted to columns at a time: bounds the Python objects alive at
# once, which is what costs time and memory on big files.
BATCH = 65536

_ROW_COLUMNS = list(records.ROW_FIELDS.items()) + list(records.METRIC_FIELDS.items()) + [
    ("error", "optional string")
]
_TRADE_COLUMNS = list(records.TRADE_FIELDS.items())
_rowGetter = operator.itemgetter(*records.ROW_FIELDS)
_metricsGetter = operator.itemgetter(*records.METRIC_FIELDS)
_tradeGetter = operator.itemgetter(*records.TRADE_FIELDS)


class InputError(Exception):
    """An input that cannot be reported: names the file and, where one is to
    blame, the line."""

    def __init__(self, path, line, message):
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


def findFiles(paths):
    """The files to read, in the order given: files as named, directories
    searched (recursively, in name order) for *.jsonl. Raises InputError for
    a path that does not exist."""
    files = []
    for path in paths:
        if os.path.isdir(path):
            found = []
            for folder, _, names in os.walk(path):
                found += [os.path.join(folder, n) for n in names if n.endswith(".jsonl")]
            files += sorted(found)
        elif os.path.exists(path):
            files.append(path)
        else:
            raise InputError(path, 0, "no such file or directory")
    # A file named twice (a glob and its directory) is read once.
    unique = {}
    for path in files:
        unique.setdefault(os.path.realpath(path), path)
    return list(unique.values())


# Files are read in pieces of about this many bytes, spread over the cores.
PIECE_BYTES = 16 << 20


def readFiles(files, workers=None, piece_bytes=PIECE_BYTES):
    """Reads every file into Records. Raises InputError, naming the file and
    line, at the first line that is not a result or trade line of the sweep
    (not JSON, other members, a member of the wrong type, a number that is
    not finite, an unknown provider, bar size, side, exit reason or a run
    stamp that is not RFC 3339). Big inputs are read by `workers` processes
    (default: one per usable core); the result is the same."""
    pieces = []
    for source, path in enumerate(files):
        pieces += _pieces(source, path, piece_bytes)
    workers = min(workers or len(os.sched_getaffinity(0)), len(pieces))
    if workers > 1:
        with multiprocessing.get_context("fork").Pool(workers) as pool:
            done = pool.map(_readPiece, pieces, chunksize=1)
    else:
        done = [_readPiece(piece) for piece in pieces]

    rows, trades = _Table(_ROW_COLUMNS), _Table(_TRADE_COLUMNS)
    seen = set()
    lines_before = {}
    for piece, result in zip(pieces, done):
        source, path = piece[0], piece[1]
        offset = lines_before.get(source, 0)
        if isinstance(result, _PieceError):
            raise InputError(path, offset + result.line, result.message)
        piece_rows, piece_trades, count = result
        rows.merge(piece_rows, offset)
        trades.merge(piece_trades, offset)
        if len(piece_rows.parts) or len(piece_trades.parts):
            seen.add(source)
        lines_before[source] = offset + count
    empty = [path for source, path in enumerate(files) if source not in seen]
    return Records(rows.frame(files), trades.frame(files), list(files), empty)


def _pieces(source, path, piece_bytes):
    """(source, path, start, end) byte ranges of a file, each starting at
    the beginning of a line."""
    try:
        with open(path, "rb") as handle:
            size = os.fstat(handle.fileno()).st_size
            starts = [0]
            while starts[-1] + piece_bytes < size:
                handle.seek(starts[-1] + piece_bytes)
                handle.readline()
                if handle.tell() >= size:
                    break
                starts.append(handle.tell())
    except OSError as e:
        raise InputError(path, 0, e.strerror or str(e)) from None
    return [(source, path, a, b) for a, b in zip(starts, starts[1:] + [size])]


class _PieceError:
    """An InputError of a piece, with the line counted from the piece's
    start; the reader adds the lines before it."""

    def __init__(self, line, message):
        self.line, self.message = line, message


def _readPiece(piece):
    """The lines of one piece as (row _Table, trade _Table, lines), or a
    _PieceError."""
    source, path, start, end = piece
    enabled = gc.isenabled()
    # The reader makes millions of short-lived objects and no cycles; the
    # cycle collector would only rescan them again and again.
    gc.disable()
    try:
        with open(path, "rb") as handle:
            handle.seek(start)
            data = handle.read(end - start)
        return _parse(source, data)
    except InputError as e:
        return _PieceError(e.line, e.message)
    except OSError as e:
        return _PieceError(0, e.strerror or str(e))
    finally:
        if enabled:
            gc.enable()


def _parse(source, data):
    rows, trades = _Table(_ROW_COLUMNS), _Table(_TRADE_COLUMNS)
    rowBatch, tradeBatch = [], []
    addRow, addTrade = rowBatch.append, tradeBatch.append
    loads = ujson.loads
    lines = data.split(b"\n")
    if lines and not lines[-1]:
        lines.pop()
    for number, line in enumerate(lines, 1):
        try:
            record = loads(line)
            keys = record.keys()
        except (ValueError, AttributeError):
            if not line.strip():
                continue
            raise InputError("", number, _notARecord(line)) from None
        if keys == records.ROW_KEYS or keys == records.ROW_KEYS_WITH_ERROR:
            metrics = record["metrics"]
            if type(metrics) is not dict or metrics.keys() != records.METRIC_KEYS:
                raise InputError("", number, _wrongMetrics(metrics))
            addRow(_rowGetter(record) + _metricsGetter(metrics) + (record.get("error"), number))
            if len(rowBatch) == BATCH:
                rows.add(source, rowBatch)
                rowBatch.clear()
        elif keys == records.TRADE_KEYS:
            addTrade(_tradeGetter(record) + (number,))
            if len(tradeBatch) == BATCH:
                trades.add(source, tradeBatch)
                tradeBatch.clear()
        else:
            raise InputError("", number, _wrongMembers(keys))
    rows.add(source, rowBatch)
    trades.add(source, tradeBatch)
    return rows, trades, len(lines)


def _notARecord(line):
    try:
        value = ujson.loads(line)
    except ValueError as e:
        return f"not a JSON line ({e})"
    return f"a JSON {type(value).__name__} where a result or trade object was expected"


def _wrongMembers(keys):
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


def _wrongMetrics(metrics):
    if type(metrics) is not dict:
        return '"metrics" must be an object'
    missing = sorted(records.METRIC_KEYS - metrics.keys())
    extra = sorted(metrics.keys() - records.METRIC_KEYS)
    parts = ([f"missing {missing}"] if missing else []) + ([f"unexpected {extra}"] if extra else [])
    return '"metrics" has other members than a result line: ' + "; ".join(parts)


class _Strings:
    """Codes for the texts of one column, shared by all batches and files."""

    def __init__(self):
        self.index = {}
        self.values = []

    def code(self, text):
        code = self.index.get(text)
        if code is None:
            code = self.index[text] = len(self.values)
            self.values.append(text)
        return code


_JSON_TYPE = {str: "string", int: "integer", float: "number", bool: "boolean",
              dict: "object", list: "array", type(None): "null"}
_ALLOWED = {
    "string": {str},
    "optional string": {str, type(None)},
    "integer": {int},
    "number": {int, float},
}


def _wrongType(name, kind, column, lines):
    bad = next(i for i, v in enumerate(column) if type(v) not in _ALLOWED[kind])
    raise InputError("", lines[bad], f'"{name}" must be a {kind}, not a {_JSON_TYPE[type(column[bad])]}')


class _Table:
    """Typed columns of one line layout, grown a batch at a time."""

    def __init__(self, columns):
        self.columns = columns
        self.strings = {name: _Strings() for name, kind in columns if kind.endswith("string")}
        self.parts = []

    def add(self, source, batch):
        """Converts a batch of value tuples (last item: the line number)."""
        if not batch:
            return
        values = list(zip(*batch))
        lines = np.array(values[-1], dtype=np.int64)
        part = {"source": np.full(len(batch), source, dtype=np.int32), "line": lines}
        for (name, kind), column in zip(self.columns, values):
            if kind.endswith("string"):
                part[name] = self._codes(name, kind, column, lines)
                continue
            if not set(map(type, column)) <= _ALLOWED[kind]:
                _wrongType(name, kind, column, lines)
            if kind == "integer":
                part[name] = self._integers(name, column, lines)
            else:
                part[name] = self._numbers(name, column, lines)
        self.parts.append(part)

    def merge(self, other, offset):
        """Takes over the parts of another table (a piece read elsewhere),
        with its lines counted `offset` further on."""
        remaps = {}
        for name, strings in other.strings.items():
            mine = self.strings[name]
            remaps[name] = np.array([mine.code(t) for t in strings.values] + [-1], dtype=np.int32)
        for part in other.parts:
            part["line"] += offset
            for name, remap in remaps.items():
                part[name] = remap[part[name]]
            self.parts.append(part)

    def _emptyPart(self):
        dtypes = {"string": np.int32, "optional string": np.int32, "integer": np.int64,
                  "number": np.float64}
        part = {"source": np.zeros(0, np.int32), "line": np.zeros(0, np.int64)}
        part.update((name, np.zeros(0, dtypes[kind])) for name, kind in self.columns)
        return part

    def _codes(self, name, kind, column, lines):
        local, uniques = pd.factorize(np.array(column, dtype=object), use_na_sentinel=True)
        # Types are checked on the few distinct values, not on every line;
        # factorize sets null aside.
        types = set(map(type, uniques)) | ({type(None)} if (local < 0).any() else set())
        if not types <= _ALLOWED[kind]:
            _wrongType(name, kind, column, lines)
        for position, text in enumerate(uniques):
            problem = _checkText(name, text)
            if problem:
                raise InputError("", lines[np.argmax(local == position)], problem)
        strings = self.strings[name]
        mapping = np.array([strings.code(u) for u in uniques] + [-1], dtype=np.int32)
        return mapping[local]

    @staticmethod
    def _integers(name, column, lines):
        try:
            return np.array(column, dtype=np.int64)
        except OverflowError:
            bad = next(i for i, v in enumerate(column) if not -(2**63) <= v < 2**63)
            raise InputError("", lines[bad], f'"{name}" does not fit in 64 bits') from None

    @staticmethod
    def _numbers(name, column, lines):
        try:
            values = np.array(column, dtype=np.float64)
        except OverflowError:
            bad = next(i for i, v in enumerate(column) if isinstance(v, int) and abs(v) >= 2**1024)
        else:
            finite = np.isfinite(values)
            if finite.all():
                return values
            bad = np.argmin(finite)
        raise InputError("", lines[bad], f'"{name}" is not a finite number')

    def frame(self, files):
        parts = self.parts or [self._emptyPart()]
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
                order = sorted(range(len(categories)), key=lambda i: records.barMinutes(categories[i]))
                remap = np.empty(len(categories) + 1, dtype=np.int32)
                remap[order] = np.arange(len(order), dtype=np.int32)
                remap[-1] = -1
                data[name] = remap[data[name]]
                categories = [categories[i] for i in order]
                ordered = True
            data[name] = pd.Categorical.from_codes(data[name], categories, ordered=ordered)
        return pd.DataFrame(data)


def _checkText(name, text):
    """Why a text member cannot come from the sweep, or None."""
    if text is None:
        return None
    if name == "provider" and text != records.PROVIDER:
        return f'"provider" is "{text}", not "{records.PROVIDER}"'
    if name == "interval" and records.barMinutes(text) is None:
        return f'"interval" "{text}" is not a bar size such as 1m, 15m or 2h'
    if name == "run_at" and records.runInstant(text) is None:
        return f'"run_at" "{text}" is not an RFC 3339 time stamp'
    if name == "side" and text not in records.SIDES:
        return f'"side" "{text}" is neither LONG nor SHORT'
    if name == "exit_reason" and text not in records.EXIT_REASONS:
        return f'"exit_reason" "{text}" is not one of {", ".join(records.EXIT_REASONS)}'
    return None
