"""The daily runs and their reports, in the package (deploy/systemd/
tolvarent-sweep) and in a checkout's recipes (deploy/finish.sh, with a
history store): a run the report cannot read is left out and named, so the
reports (and the store) of the days after it are still made; a report that
cannot be made at all is status 3. The scripts run for real: the package's
in a layout like the package's, with a stand-in for the program and the
report of this checkout; the checkout's finish.sh with its report.sh."""

import json
import os
import shutil
import stat
import subprocess
import sys

import pytest
from fixtures import compact, row

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# A stand-in for the program: the lines of $FAKE_LINES as its results, no
# trade, a summary on standard output, status 0.
STAND_IN = """#!/bin/sh
while [ $# -gt 0 ]; do
  case $1 in -out) out=$2; shift ;; -trades-out) trades=$2; shift ;; esac
  shift
done
cp "$FAKE_LINES" "$out" && : >"$trades"
echo '{"shard": 0, "shards": 1, "combos": 1, "failed": 0, "trades": 0}'
"""


def executable(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


@pytest.fixture
def service(tmp_path):
    """run(lines, report=None) runs one scheduled sweep whose program writes
    `lines`; (status, standard error, the state folder)."""
    prefix = tmp_path / "usr"
    (prefix / "bin").mkdir(parents=True)
    (prefix / "libexec" / "tolvarent").mkdir(parents=True)
    shutil.copy(os.path.join(ROOT, "deploy", "systemd", "tolvarent-sweep"), prefix / "bin")
    shutil.copy(os.path.join(ROOT, "deploy", "run-shard.sh"), prefix / "libexec" / "tolvarent" / "run-shard")
    executable(prefix / "bin" / "tolvarent", STAND_IN)
    executable(prefix / "bin" / "report",
               f'#!/bin/sh\nPYTHONPATH={PACKAGE} exec {sys.executable} -m sweep_report "$@"\n')
    state = tmp_path / "state"
    state.mkdir()
    day = [0]

    def run(lines, report=None):
        day[0] += 1
        fake = tmp_path / f"day-{day[0]}.jsonl"
        fake.write_text("".join((line if isinstance(line, str) else compact(line)) + "\n" for line in lines))
        env = {"PATH": f"{prefix / 'bin'}:/usr/bin:/bin", "STATE_DIRECTORY": str(state),
               "FAKE_LINES": str(fake), "TOLVARENT_REPORT": report or str(prefix / "bin" / "report")}
        done = subprocess.run([str(prefix / "bin" / "tolvarent-sweep")], env=env, capture_output=True,
                              text=True, timeout=120)
        return done.returncode, done.stderr, state
    return run


def day(n, **fields):
    stamp = f"2026-03-{n:02d}T06:00:00Z"
    return [row(trades=2, wins=1, roi=1.5 + n, dd=1, run_at=stamp, **fields),
            row(inst="ETH-USDT-SWAP", trades=2, wins=1, roi=-1, dd=1, run_at=stamp)]


def test_a_run_the_report_cannot_read_is_left_out_and_named_every_day_after(service):
    assert service(day(1))[0] == 0
    bad = day(2)
    bad[1]["metrics"]["wins"] = 5  # more wins than trades: not the program's line
    status, err, state = service(bad)
    runs = sorted(n for n in os.listdir(state) if n != "latest")
    assert status == 0, err
    assert f"the report leaves out {state}/{runs[1]}, which it cannot read: report: " in err
    assert '"wins" 5 and "losses" 1 do not add up' in err
    for n in (3, 4):
        status, err, _ = service(day(n))
        assert status == 0 and f"leaves out {state}/{runs[1]}," in err, err
        latest = os.path.join(state, os.readlink(os.path.join(state, "latest")))
        assert os.path.getsize(os.path.join(latest, "report.html")) > 0


def test_a_report_that_cannot_be_made_is_status_3(service):
    status, err, _ = service(day(1), report="/bin/false")
    assert status == 3 and "ended well, but no report could be made" in err, err


def finish(tmp_path, name, lines, store):
    """deploy/finish.sh over a complete one-shard run of `lines` in
    tmp_path/name, ingesting into `store`: (status, standard error)."""
    run = tmp_path / name
    run.mkdir(exist_ok=True)
    (run / "sweep-0.jsonl").write_text("".join(compact(line) + "\n" for line in lines))
    (run / "trades-0.jsonl").write_text("")
    # Indented, as the program prints it.
    summary = {"shard": 0, "shards": 1, "combos": len(lines), "failed": 0, "trades": 0}
    (run / "summary-0.json").write_text(json.dumps(summary, indent=2) + "\n")
    done = subprocess.run([os.path.join(ROOT, "deploy", "finish.sh"), str(run), "1"],
                          env={**os.environ, "TOLVARENT_STORE": str(store)}, capture_output=True,
                          text=True, timeout=300)
    return done.returncode, done.stderr


def test_finish_leaves_out_and_names_a_run_it_cannot_read_and_stores_the_days_after(tmp_path):
    store = tmp_path / "store"
    assert finish(tmp_path, "day-1", day(1), store)[0] == 0
    bad = day(2)
    bad[1]["metrics"]["wins"] = 5
    status, err = finish(tmp_path, "day-2", bad, store)
    run = tmp_path / "day-2"
    assert status == 3, err
    assert f'report: {run}/sweep-0.jsonl:2: "wins" 5 and "losses" 1 do not add up' in err
    assert f"finish: {run} is complete, but left out of the report: no {run}/report.html" in err
    assert f"finish: {run} is complete, but left out of the store {store}" in err
    assert not (run / "report.html").exists()
    # A report that cannot be written does not keep the run out of the store.
    (tmp_path / "day-3" / "report.html").mkdir(parents=True)
    status, err = finish(tmp_path, "day-3", day(3), store)
    assert status == 3 and "left out of the report" in err and "left out of the store" not in err, err
    status, err = finish(tmp_path, "day-4", day(4), store)
    assert status == 0, err
    assert (tmp_path / "day-4" / "report.html").stat().st_size > 0
    stored = subprocess.run([os.path.join(ROOT, "report.sh"), "--store", str(store), "--sql",
                             "SELECT DISTINCT run_at FROM results ORDER BY run_at"],
                            capture_output=True, text=True, timeout=300)
    assert stored.stdout.split() == ["run_at"] + [f"2026-03-{n:02d}T06:00:00Z" for n in (1, 3, 4)], stored
