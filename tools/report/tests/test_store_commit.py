"""The store's commit: an ingest killed at any step leaves all of its lines
in the store or none, and the next ingest completes it and leaves nothing
behind. Real DuckDB, real files, a real process killed with SIGKILL."""

import fcntl
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest
from fixtures import row, trade

from sweep_report import ingest, store

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_DIR = os.path.dirname(HERE)
MARCH = "2026-03-01T06:00:00Z"
APRIL = "2026-04-02T23:30:00Z"
# The kill-at-each-step tests share the steps out among this many cases,
# each its own process under pytest-xdist: step k goes to case k % KILL_PARTS.
KILL_PARTS = 5
# What an empty store shows.
EMPTY = (((), ()), (0, 0, 0))
# What a store holds besides its data files.
FIXED = {"manifest.csv", "history.sql", ".lock"} | {
    f"{table}/{store.SCHEMA_PARTITION}/{store.SCHEMA_FILE}"
    for table in (*store.TABLES, store.STAMPS)}


@pytest.fixture
def runs(write):
    """Two runs, each a result file and a trade file."""
    return {
        "march": [
            write("march/sweep.jsonl", [row(inst="BTC-USDT-SWAP", trades=2, wins=1, roi=4.5, run_at=MARCH),
                                        row(inst="ETH-USDT-SWAP", interval="2h", error="http 503 x",
                                            run_at=MARCH)]),
            write("march/trades.jsonl", [trade(inst="BTC-USDT-SWAP", roi=14.5, entry=10, run_at=MARCH),
                                         trade(inst="BTC-USDT-SWAP", roi=-10, entry=20, run_at=MARCH)]),
        ],
        # Two run dates (one line past midnight UTC), so two files per table.
        "april": [
            write("april/sweep.jsonl", [row(inst="BTC-USDT-SWAP", trades=1, roi=2.5, run_at=APRIL),
                                        row(inst="SOL-USDT-SWAP", trades=1, roi=-3, run_at=APRIL,
                                            host="node2"),
                                        row(inst="XRP-USDT-SWAP", trades=1, roi=1.25,
                                            run_at="2026-04-03T00:10:00Z")]),
            write("april/trades.jsonl", [trade(inst="BTC-USDT-SWAP", roi=2.5, entry=7, run_at=APRIL),
                                         trade(inst="XRP-USDT-SWAP", roi=1.25, entry=9,
                                               run_at="2026-04-03T00:10:00Z")]),
        ],
    }


def contents(directory):
    """What a reader of the store sees, both ways: the rows of the views of
    history.sql, and the lines of the files the report reads."""
    if not os.path.exists(os.path.join(directory, store.MANIFEST)):
        return None
    con = store.open_views(directory)
    seen = tuple(tuple(con.execute(f"SELECT * FROM {t} ORDER BY ALL").fetchall()) for t in store.TABLES)
    read = tuple(store.one(con, "SELECT count(*) FROM read_parquet(?)", [files]) if files else 0
                 for files in (store.partitions(directory, t) for t in (*store.TABLES, store.STAMPS)))
    return seen, read


def stray(directory):
    """Files under the store that its manifest does not list."""
    listed = {path for _, _, path in store.manifest(directory) or []}
    found = set()
    for folder, _, names in os.walk(directory):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), directory))
    return sorted(found - listed - FIXED)


def killed_ingests(plan, paths, tmp_path):
    """Runs one ingest of `paths` per (kill_at, store, log) of `plan`, each
    in a process of its own killed just before its step `kill_at` (0:
    never); the exit status of each."""
    listing = tmp_path / "plan.tsv"
    listing.write_text("".join(f"{n}\t{d}\t{log}\n" for n, d, log in plan))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([PACKAGE_DIR, HERE]))
    program = "import sys, fixtures; fixtures.run_killed_ingests(sys.argv[1:])"
    done = subprocess.run([sys.executable, "-c", program, str(listing), *paths],
                          env=env, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    statuses = [int(line.split()[1]) for line in done.stdout.splitlines()]
    assert len(statuses) == len(plan), done.stderr
    return statuses


@pytest.mark.kills
@pytest.mark.parametrize("part", range(KILL_PARTS), ids=lambda part: f"steps-{part}-mod-{KILL_PARTS}")
@pytest.mark.parametrize("first", [False, True], ids=["into-a-store-with-a-run", "into-no-store"])
def test_a_kill_at_each_step_leaves_all_or_none_and_the_next_ingest_completes(runs, tmp_path, first, part):
    base = tmp_path / "base"
    if not first:
        ingest.ingest(runs["march"], str(base))
    whole = tmp_path / "whole"
    if base.exists():
        shutil.copytree(base, whole)
    ingest.ingest(runs["april"], str(whole))
    before, after = contents(str(base)), contents(str(whole))
    assert before != after

    # The steps, counted on a copy of the store as it was.
    log, counted = tmp_path / "steps.log", tmp_path / "counted"
    if base.exists():
        shutil.copytree(base, counted)
    assert killed_ingests([(0, counted, log)], runs["april"], tmp_path) == [0]
    assert contents(str(counted)) == after
    steps = log.read_text().splitlines()
    # The last rename of the manifest is the commit: synced before, and the
    # rename itself synced after.
    commit = len(steps) - 1 - steps[::-1].index(f"replace {store.MANIFEST}{store.NEW}")
    assert steps[commit - 1] == f"fsync {store.MANIFEST}{store.NEW}" and steps[commit + 1] == "fsync ."
    # A kill before the commit leaves the store as it was (a first ingest
    # may leave it made and empty).
    none = [before] + ([None, EMPTY] if first else [])

    plan = []
    for kill_at in range(1, len(steps) + 1):
        if kill_at % KILL_PARTS != part:
            continue
        work = tmp_path / f"killed-{kill_at}"
        if base.exists():
            shutil.copytree(base, work)
        plan.append((kill_at, work, tmp_path / f"killed-{kill_at}.log"))
    statuses = killed_ingests(plan, runs["april"], tmp_path)
    for (kill_at, work, reached), status in zip(plan, statuses):
        step = steps[kill_at - 1]
        assert status == -signal.SIGKILL, step
        # Killed where it was meant to be: the same steps up to there.
        assert len(reached.read_text().splitlines()) == kill_at, step
        # All or none: the manifest's rename is the one step that shows the run.
        seen = contents(str(work))
        if kill_at <= commit + 1:
            assert seen in none, step
        else:
            assert seen == after, step
        added = ingest.ingest(runs["april"], str(work))
        assert contents(str(work)) == after, step
        assert (added.results + added.results_held, added.trades + added.trades_held) == (3, 2)
        assert stray(str(work)) == [] and not (work / store.STAGING).exists(), step
        shutil.rmtree(work)


def test_an_ingest_waits_while_another_holds_the_lock(runs, tmp_path):
    directory = tmp_path / "store"
    ingest.ingest(runs["march"], str(directory))
    before = contents(str(directory))
    env = dict(os.environ, PYTHONPATH=PACKAGE_DIR)
    with open(directory / ".lock", "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        waiting = subprocess.Popen([sys.executable, "-m", "sweep_report", "--ingest", *runs["april"],
                                    "--store", str(directory)], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        try:
            # Until the kernel shows it waiting for the lock (or it ends).
            deadline = time.monotonic() + 120
            while _wait_channel(waiting.pid) != "locks_lock_inode_wait":
                assert waiting.poll() is None, waiting.communicate()
                assert time.monotonic() < deadline
                time.sleep(0.02)
            assert contents(str(directory)) == before
            assert not (directory / store.STAGING).exists()
        finally:
            fcntl.flock(held, fcntl.LOCK_UN)
        out, err = waiting.communicate(timeout=300)
    assert (waiting.returncode, err) == (0, "")
    assert "3 result lines and 2 trades added" in out


def _wait_channel(pid):
    with open(f"/proc/{pid}/wchan") as f:
        return f.read()


def test_two_conflicting_ingests_waiting_on_the_lock_never_both_add(runs, write, tmp_path):
    # The conflict check runs under the lock: checked before it, both would
    # find the store without the key and both lines would be added.
    directory = tmp_path / "store"
    ingest.ingest(runs["april"], str(directory))
    other = write("other/sweep.jsonl", [row(inst="BTC-USDT-SWAP", trades=2, wins=1, roi=9.5, run_at=MARCH)])
    env = dict(os.environ, PYTHONPATH=PACKAGE_DIR)
    waiting = []
    with open(directory / ".lock", "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        try:
            for paths in (runs["march"][:1], [other]):
                waiting.append(subprocess.Popen(
                    [sys.executable, "-m", "sweep_report", "--ingest", *paths, "--store", str(directory)],
                    env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
                deadline = time.monotonic() + 120
                while _wait_channel(waiting[-1].pid) != "locks_lock_inode_wait":
                    assert waiting[-1].poll() is None, waiting[-1].communicate()
                    assert time.monotonic() < deadline
                    time.sleep(0.02)
        finally:
            fcntl.flock(held, fcntl.LOCK_UN)
    ends = [(p.wait(timeout=300), p.communicate()[1]) for p in waiting]
    assert sorted(status for status, _ in ends) == [0, 1], ends
    refused = next(err for status, err in ends if status == 1)
    assert "differs from the line with the same run stamp, host and key that the store holds" in refused
