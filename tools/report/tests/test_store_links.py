"""A store never follows a link it did not make: a link or a special file
planted where the store keeps its files is refused by name before anything
changes, and nothing outside the store is written or removed."""

import io
import os

import pytest
from fixtures import row, snapshot, trade

from sweep_report import cli, store

MARCH = "2026-03-01T06:00:00Z"
APRIL = "2026-04-02T06:00:00Z"


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    return cli.main(list(argv), out=out, err=err), err.getvalue()


@pytest.fixture
def stored(tmp_path, write):
    """A store holding the March run, a folder outside it with files worth
    keeping, and the April run ready to ingest."""
    march = [write("march/sweep.jsonl", [row(trades=1, wins=1, roi=4.5, run_at=MARCH)]),
             write("march/trades.jsonl", [trade(roi=4.5, reason="tp_full", run_at=MARCH)])]
    directory = str(tmp_path / "store")
    assert run("--ingest", *march, "--store", directory)[0] == 0
    outside = tmp_path / "outside"
    (outside / "sub").mkdir(parents=True)
    (outside / "victim.parquet").write_bytes(b"precious")
    (outside / "sub" / "deep.parquet").write_bytes(b"also precious")
    (outside / "file.txt").write_text("keep me\n")
    april = write("april/sweep.jsonl", [row(trades=1, roi=2.5, run_at=APRIL)])
    return directory, str(outside), april


def _link_folder(directory, name, target):
    os.symlink(target, os.path.join(directory, name))


def _replace_by_link(directory, name, target):
    path = os.path.join(directory, name)
    if os.path.isdir(path) and not os.path.islink(path):
        for entry in os.listdir(path):
            os.rename(os.path.join(path, entry), os.path.join(target, "from-" + entry))
        os.rmdir(path)
    elif os.path.lexists(path):
        os.unlink(path)
    os.symlink(target, path)


def _listed(directory, table):
    return next(p for t, _, p in store.manifest(directory) if t == table)


def _plant_listed(directory, outside):
    listed = _listed(directory, "results")
    _replace_by_link(directory, listed, os.path.join(outside, "victim.parquet"))
    return listed


# name -> (plant(store, outside) -> the planted path relative to the store, what is said of it)
PLANTED = {
    "a run-date folder under results/": (
        lambda d, o: _link_folder(d, "results/run_date=2026-04-02", o) or "results/run_date=2026-04-02",
        "not a folder or a Parquet file but a symbolic link"),
    "a run-date folder unlisted by any ingest": (
        lambda d, o: _link_folder(d, "trades/run_date=2026-01-01", o) or "trades/run_date=2026-01-01",
        "but a symbolic link"),
    "the trades/ folder": (lambda d, o: _replace_by_link(d, "trades", o) or "trades",
                           "not a folder but a symbolic link"),
    "the lock": (lambda d, o: _replace_by_link(d, ".lock", os.path.join(o, "file.txt")) or ".lock",
                 "not a regular file but a symbolic link"),
    "a manifest temporary to nowhere": (
        lambda d, o: _link_folder(d, "manifest.csv.new", os.path.join(o, "new.csv")) or "manifest.csv.new",
        "not a regular file but a symbolic link"),
    "a history.sql temporary to a file": (
        lambda d, o: _link_folder(d, "history.sql.new", os.path.join(o, "file.txt")) or "history.sql.new",
        "not a regular file but a symbolic link"),
    "the staging folder": (lambda d, o: _link_folder(d, ".staging", o) or ".staging",
                           "not a folder but a symbolic link"),
    "a link inside the staging folder": (
        lambda d, o: os.makedirs(os.path.join(d, ".staging", "old")) or
        _link_folder(d, ".staging/old/x", o) or ".staging/old/x", "but a symbolic link"),
    "a FIFO among the results": (
        lambda d, o: os.mkfifo(os.path.join(d, "results/run_date=2026-03-01/stray.parquet"))
        or "results/run_date=2026-03-01/stray.parquet", "not a folder or a Parquet file but a FIFO"),
    "a listed file": (lambda d, o: _plant_listed(d, o), "not a regular file but a symbolic link"),
}


@pytest.mark.parametrize("case", PLANTED)
def test_a_planted_link_is_refused_by_name_and_nothing_is_lost(stored, case):
    directory, outside, april = stored
    plant, said = PLANTED[case]
    planted = plant(directory, outside)
    before_outside, before_store = snapshot(outside), snapshot(directory)
    status, err = run("--ingest", april, "--store", directory)
    assert status == 1, err
    assert f"{os.path.join(directory, planted)}: " in err and said in err, err
    assert "Traceback" not in err
    assert snapshot(outside) == before_outside
    assert snapshot(directory) == before_store
    assert not os.path.lexists(os.path.join(outside, "new.csv"))


def test_a_listed_file_that_is_a_link_is_refused_by_the_report_and_sql(stored, tmp_path):
    directory, outside, _ = stored
    listed = _listed(directory, "results")
    copy = os.path.join(outside, "copy.parquet")
    os.rename(os.path.join(directory, listed), copy)
    os.symlink(copy, os.path.join(directory, listed))
    for argv in (["--store", directory, "-o", str(tmp_path / "r.html")],
                 ["--store", directory, "--sql", "SELECT count(*) FROM results"]):
        status, err = run(*argv)
        said = f"{os.path.join(directory, listed)}: not a regular file but a symbolic link"
        assert status == 1 and said in err, err
    assert not os.path.exists(tmp_path / "r.html")
