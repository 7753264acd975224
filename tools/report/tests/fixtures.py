"""The one home of what the report's tests share: lines in the sweep's
layout, the end-to-end test's recorded sweep, tables of cases used by
several test modules, a small audit folder, and ingests killed at each
step. Test modules import from here, never from each other; conftest.py
hands its pytest fixtures to every test."""

import csv
import json
import os
import signal
import sys
import traceback
from collections.abc import Callable
from typing import Any

import pytest

from sweep_report import audit, ingest, records

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
GOLDEN = os.path.join(ROOT, "tests", "e2e", "golden")


# Lines in the sweep's layout.

RUN = "2026-03-01T06:00:00Z"


def row(inst="BTC-USDT-SWAP", interval="1h", strategy="strategy1_baseline", threshold=0.05,
        trades=0, wins=0, roi=0, dd=0, run_at=RUN, host="node1", error=None, win_rate=None):
    """A result line as the sweep writes it; with `error`, a failed download."""
    if error is not None:
        strategy, threshold = "", 0
    record = {
        "run_at": run_at, "host": host, "provider": "okx_public", "inst_id": inst,
        "interval": interval, "strategy": strategy, "threshold": threshold,
        "candles": 0 if error is not None or not strategy else 300,
        "metrics": {"trades": trades, "wins": wins, "losses": trades - wins,
                    "win_rate": win_rate if win_rate is not None else
                    (round(wins / trades, 4) if trades else 0),
                    "realized_roi_pct": roi, "max_drawdown_pct": dd},
    }
    if error is not None:
        record["error"] = error
    return record


def trade(inst="BTC-USDT-SWAP", interval="1h", strategy="strategy1_baseline", threshold=0.05,
          roi=-10, reason="stop_loss", hold=3, mfe=1.5, mae=-10.5, entry=40, run_at=RUN,
          host="node1"):
    """A trade line as the sweep writes it."""
    return {
        "run_at": run_at, "host": host, "provider": "okx_public", "inst_id": inst,
        "interval": interval, "strategy": strategy, "threshold": threshold,
        "side": "LONG" if strategy == "strategy1_baseline" else "SHORT",
        "entry_time": 1717000000000 + entry * 3600000,
        "exit_time": 1717000000000 + (entry + hold) * 3600000,
        "entry_index": entry, "exit_index": entry + hold, "hold_bars": hold,
        "entry_price": 100, "exit_price": 98, "entry_rsi": 35.1, "entry_hist": 0.01,
        "entry_hist_slope": 0.002, "confidence": 0.42, "mfe_roi_pct": mfe, "mae_roi_pct": mae,
        "realized_roi_pct": roi, "tp_hits": 3 if reason == "tp_full" else 0, "exit_reason": reason,
    }


def compact(record):
    """A record as one compact JSON line, as the sweep writes it."""
    return json.dumps(record, separators=(",", ":"))


def read_csv(path):
    """A CSV file's lines as dicts by heading."""
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


# Lines of one key in several files: refused when they differ, counted once
# when they agree (the report over files and ingest alike).

BTC_ONE = row(inst="BTC-USDT-SWAP", trades=1, wins=1, roi=2.5)
BTC_TWO = row(inst="BTC-USDT-SWAP", trades=1, wins=0, roi=-10)
ETH = row(inst="ETH-USDT-SWAP")

# name -> (files: name -> lines, the refusal's file and line, and the place it names).
CONFLICTS = {
    "two files with one key and different values": (
        {"a.jsonl": [ETH, BTC_ONE], "b.jsonl": [BTC_TWO]}, "b.jsonl:1", "a.jsonl:2"),
    "a batch file and a loose file": (
        {"out/1/sweep-0.jsonl": [BTC_ONE], "saved.jsonl": [ETH, BTC_TWO]}, "saved.jsonl:2",
        "out/1/sweep-0.jsonl:1"),
    "two trades": ({"a.jsonl": [BTC_ONE, trade(roi=2.5)], "b.jsonl": [trade(roi=-10)]}, "b.jsonl:1",
                   "a.jsonl:2"),
}

# Files the program (and copying them) can give: each key's lines agree.
AGREEING = {
    "an instrument listed twice, downloaded twice": {"a.jsonl": [BTC_ONE, ETH, BTC_TWO]},
    "that file and a partial copy": {"a.jsonl": [BTC_ONE, ETH, BTC_TWO], "b.jsonl": [BTC_ONE]},
    "that file and a concatenation": {"a.jsonl": [BTC_ONE, ETH, BTC_TWO],
                                      "all.jsonl": [BTC_ONE, ETH, BTC_TWO, row(inst="SOL-USDT-SWAP")]},
    "the same line in two files": {"a.jsonl": [BTC_ONE], "b.jsonl": [BTC_ONE, ETH]},
}


# A small audit folder in tolvarent-audit's layout: result and trade lines
# through records' writer, data-quality lines through a writer of their own.
#
# Two instruments, one bar size (1h) with four thresholds of one strategy,
# and one failed series (A 2h). Each rule set gives each setting the two
# instruments' ROIs in AUDIT_ROI below (one trade a row); the setting means are
# then, per set:
#   as_specified               4, 3, 2, 1
#   stop_first                 4, 3, 1, 2
#   closed_candles             1, 2, 3, 4
#   stop_first_closed_candles  4, 4, 1, 1 (0.05 and 0.1 equal row for row)
#   linear_short               4, 3, 2, 1 (a long setting: the program's)
#   with_funding               3.9, 2.9, 1.9, 0.9 (0.1 paid a trade)

AUDIT_RUN = "2026-12-16T01:00:00Z"
AUDIT_HOST = "audit-host"
AUDIT_STRATEGY = "strategy1_baseline"
AUDIT_THRESHOLDS = (0.05, 0.1, 0.15, 0.2)
AUDIT_INSTRUMENTS = ("A-USDT-SWAP", "B-USDT-SWAP")
AUDIT_FAILED = ("A-USDT-SWAP", "2h", "candles too few: 79")

# Per rule set, per threshold: (ROI on A, ROI on B).
AUDIT_ROI = {
    "as_specified": [(6, 2), (5, 1), (3, 1), (1.5, 0.5)],
    "stop_first": [(6, 2), (5, 1), (1.5, 0.5), (3, 1)],
    "closed_candles": [(1.5, 0.5), (3, 1), (5, 1), (6, 2)],
    "stop_first_closed_candles": [(6, 2), (6, 2), (1.5, 0.5), (1.5, 0.5)],
    "linear_short": [(6, 2), (5, 1), (3, 1), (1.5, 0.5)],
    "with_funding": [(5.9, 1.9), (4.9, 0.9), (2.9, 0.9), (1.4, 0.4)],
}

# The data-quality lines, as tolvarent-audit writes them: A 1h has
# ambiguous bars and a close on its forming candle, B 1h has neither.
QUALITY = [
    {"inst_id": "A-USDT-SWAP", "interval": "1h", "candles": 300, "forming_last": True, "gaps": 2,
     "duplicates": 1, "flat_bars": 3, "zero_volume_bars": 2, "ambiguous_bars": 2, "trades": 4,
     "ambiguous_closes": 3, "forming_closes": 1, "impossible_bars": 2, "bad_volumes": 1,
     "beyond_limit": 1},
    {"inst_id": "B-USDT-SWAP", "interval": "1h", "candles": 250, "forming_last": False, "gaps": 0,
     "duplicates": 0, "flat_bars": 0, "zero_volume_bars": 0, "ambiguous_bars": 0, "trades": 4,
     "ambiguous_closes": 0, "forming_closes": 0, "impossible_bars": 0, "bad_volumes": 0,
     "beyond_limit": 0},
    {"inst_id": "A-USDT-SWAP", "interval": "2h", "candles": 79, "forming_last": True, "gaps": 0,
     "duplicates": 0, "flat_bars": 0, "zero_volume_bars": 0, "ambiguous_bars": 0, "trades": 0,
     "ambiguous_closes": 0, "forming_closes": 0, "impossible_bars": 0, "bad_volumes": 3,
     "beyond_limit": 0,
     "error": "candles too few: 79"},
]


def quality_line(record: dict) -> str:
    """A data-quality line as tolvarent-audit writes it: compact, members in
    order."""
    return json.dumps(record, separators=(",", ":"))


def _audit_trade(inst: str, threshold: float, roi: float, entry: int) -> str:
    return records.trade_line((
        AUDIT_RUN, AUDIT_HOST, records.PROVIDER, inst, "1h", AUDIT_STRATEGY, threshold, "LONG",
        1717000000000 + entry * 3600000, 1717000000000 + (entry + 3) * 3600000, entry, entry + 3, 3,
        100, 101, 35, 0.01, 0.002, 0.4, max(roi, 0), min(roi, 0), roi, 0, "end_of_window"))


def write_audit(folder: str, quality: list | None = None, roi: dict | None = None) -> str:
    """Writes the files of an audit into `folder` (made); `quality`
    and `roi` replace QUALITY and AUDIT_ROI. Returns the folder."""
    os.makedirs(folder, exist_ok=True)
    for name in audit.RULE_SETS:
        results, trades = [], []
        for inst_number, inst in enumerate(AUDIT_INSTRUMENTS):
            for threshold, values in zip(AUDIT_THRESHOLDS, (roi or AUDIT_ROI)[name]):
                value = values[inst_number]
                head = (AUDIT_RUN, AUDIT_HOST, records.PROVIDER, inst, "1h", AUDIT_STRATEGY, threshold, 300)
                results.append(records.result_line(head, (1, int(value > 0), int(value <= 0),
                                                          float(value > 0), value, 0)))
                trades.append(_audit_trade(inst, threshold, value, 40))
        inst, interval, error = AUDIT_FAILED
        results.append(records.result_line(
            (AUDIT_RUN, AUDIT_HOST, records.PROVIDER, inst, interval, "", 0, 0), (0,) * 6, error=error))
        for path, lines in ((f"{name}.jsonl", results), (f"{name}_trades.jsonl", trades)):
            with open(os.path.join(folder, path), "w", encoding="utf-8") as f:
                f.write("".join(line + "\n" for line in lines))
    with open(os.path.join(folder, audit.QUALITY_FILE), "w", encoding="utf-8") as f:
        f.write("".join(quality_line(q) + "\n" for q in (QUALITY if quality is None else quality)))
    return folder


# Ingests killed with SIGKILL just before each step that changes the file
# system, run as a program: python -c "import sys, fixtures;
# fixtures.run_killed_ingests(sys.argv[1:])" PLAN PATH...

KILL_STEPS = ("mkdir", "replace", "rename", "unlink", "rmdir", "fsync")


def run_killed_ingests(argv: list[str]) -> None:
    """Runs ingests that kill themselves with SIGKILL just before their Nth
    step that changes the file system (a folder made, a file renamed or
    removed, a sync), as a crash or kill -9 at that point would stop them.

    PLAN holds one ingest a line, "N<TAB>STORE<TAB>LOG" (N = 0: never killed);
    each is run in a process forked from this one (the modules are imported
    once), into STORE, logging every step it reaches to LOG as "call path".
    Prints "N STATUS" a line: 0 done, -9 killed, else the ingest failed.
    argv: PLAN PATH..."""
    plan, *paths = argv
    with open(plan, encoding="utf-8") as f:
        runs = [line.rstrip("\n").split("\t") for line in f]
    for kill_at, directory, log in runs:
        sys.stdout.flush()
        child = os.fork()
        if child == 0:
            status = 0
            try:
                _watch_steps(int(kill_at), directory, log)
                ingest.ingest(paths, directory)
            except BaseException:
                traceback.print_exc()
                status = 1
            sys.stderr.flush()
            os._exit(status)
        _, waited = os.waitpid(child, 0)
        print(kill_at, -os.WTERMSIG(waited) if os.WIFSIGNALED(waited) else os.WEXITSTATUS(waited))


def _watch_steps(kill_at: int, directory: str, log: str) -> None:
    """Makes each step of this process count, log and, at `kill_at`, kill."""
    reached = 0

    def watched(name: str, real: Callable[..., Any]) -> Callable[..., Any]:
        def step(*args: Any, **kwargs: Any) -> Any:
            nonlocal reached
            reached += 1
            with open(log, "a", encoding="utf-8") as f:
                f.write(f"{name} {_step_path(args[0], directory)}\n")
            if reached == kill_at:
                os.kill(os.getpid(), signal.SIGKILL)
            return real(*args, **kwargs)
        return step

    for name in KILL_STEPS:
        setattr(os, name, watched(name, getattr(os, name)))


def _step_path(target: Any, directory: str) -> str:
    """The path a call works on, relative to the store (a descriptor's file
    for fsync)."""
    if isinstance(target, int):
        target = os.readlink(f"/proc/self/fd/{target}")
    path = os.fspath(target)
    return os.path.relpath(path, directory) if os.path.isabs(path) else path


# pytest fixtures (conftest.py gives them to every test).

@pytest.fixture
def write(tmp_path):
    """write(name, records or raw text lines) -> path of a real file."""

    def writer(name, lines):
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        text = "".join((line if isinstance(line, str) else compact(line)) + "\n" for line in lines)
        path.write_text(text, encoding="utf-8")
        return str(path)

    return writer


@pytest.fixture
def golden(tmp_path):
    """The end-to-end test's recorded sweep (three instruments, one listed
    twice), with its placeholders filled in as a real run would have them."""
    paths = []
    for name in ("sweep.jsonl", "trades.jsonl"):
        with open(os.path.join(GOLDEN, name)) as f:
            text = f.read().replace('"RUN_AT"', '"2026-12-15T04:43:16Z"').replace('"HOST"', '"vm"')
        path = tmp_path / name
        path.write_text(text)
        paths.append(str(path))
    return paths


def snapshot(folder):
    """Every entry below `folder`: links by their text, files by their bytes."""
    seen = {}
    for parent, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(parent, name)
            if os.path.islink(path):
                seen[path] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    seen[path] = ("file", f.read())
            else:
                seen[path] = ("other", None)
    return seen
