"""Damage and odd names give a message naming what is wrong, never a
traceback: damaged Parquet files in a store, a disk that fills during an
ingest (its staged files removed, the store as it was), file names that are
not UTF-8, folders nested a thousand deep."""

import errno
import io
import os
import random
import subprocess

import pytest
from fixtures import row, snapshot, trade

from sweep_report import cli, store, store_files

MARCH = "2026-03-01T06:00:00Z"


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    return cli.main(list(argv), out=out, err=err), out.getvalue(), err.getvalue()


def a_run(write, name, stamp=MARCH, host="node1"):
    return [write(f"{name}/sweep.jsonl", [row(trades=1, wins=1, roi=4.5, run_at=stamp, host=host),
                                          row(inst="ETH-USDT-SWAP", trades=1, roi=-2, run_at=stamp,
                                              host=host)]),
            write(f"{name}/trades.jsonl", [trade(roi=4.5, reason="tp_full", run_at=stamp, host=host)])]


@pytest.fixture
def stored(tmp_path, write):
    directory = str(tmp_path / "store")
    assert run("--ingest", *a_run(write, "march"), "--store", directory)[0] == 0
    return directory


# name -> what becomes of a stored Parquet file's bytes
DAMAGE = {
    "truncated": lambda data: data[: len(data) // 2],
    "empty": lambda data: b"",
    "random": lambda data: random.Random(7).randbytes(len(data)),
    "its magic bytes only": lambda data: b"PAR1" + bytes(64) + b"PAR1",
}


@pytest.mark.parametrize("table", ["results", "trades", "stamps"])
@pytest.mark.parametrize("damage", DAMAGE)
def test_a_damaged_parquet_file_is_named_by_report_sql_and_ingest(stored, tmp_path, write, damage, table):
    listed = next(p for t, _, p in store.manifest(stored) if t == table)
    path = os.path.join(stored, listed)
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(DAMAGE[damage](data))
    second = a_run(write, "again", host="node2")
    viewed = table if table != "stamps" else "results"
    for argv in (["--store", stored, "-o", str(tmp_path / "r.html")],
                 ["--store", stored, "--sql", f"SELECT count(*) FROM {viewed}"],
                 ["--ingest", *second, "--store", stored]):
        before = snapshot(stored)
        status, _, err = run(*argv)
        if table == "stamps" and argv[0] != "--store" or argv[2] == "--sql" and table == "stamps":
            continue  # the views and an ingest read no index
        assert status == 1 and "Traceback" not in err, (argv, err)
        assert listed in err or os.path.basename(listed) in err, (argv, err)
        assert snapshot(stored) == before


def _full(folder):
    """Fills the file system of `folder` to its last byte."""
    handle = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT)
    try:
        while True:
            os.write(handle, bytes(4096))
    except OSError as e:
        assert e.errno == errno.ENOSPC
    finally:
        os.close(handle)


@pytest.fixture
def small_disk(tmp_path):
    """A 4 MB tmpfs of its own (root only), unmounted after the test."""
    mount = tmp_path / "disk"
    mount.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(mount)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"no tmpfs to fill: {done.stderr.strip()}")
    yield str(mount)
    subprocess.run(["umount", str(mount)], check=True)


def test_a_disk_that_fills_during_an_ingest_leaves_the_store_as_it_was(small_disk, write):
    directory = os.path.join(small_disk, "store")
    assert run("--ingest", *a_run(write, "march"), "--store", directory)[0] == 0
    _full(small_disk)
    before = snapshot(directory)
    status, _, err = run("--ingest", *a_run(write, "april", "2026-04-02T06:00:00Z"), "--store", directory)
    assert status == 1 and "Traceback" not in err and "nothing added" in err, err
    assert "No space left on device" in err or "space" in err.lower(), err
    assert not os.path.exists(os.path.join(directory, store.STAGING))
    assert snapshot(directory) == before
    os.unlink(os.path.join(small_disk, "filler"))
    assert run("--ingest", *a_run(write, "april", "2026-04-02T06:00:00Z"), "--store", directory)[0] == 0


# The step of a commit that the disk refuses: (method of a store folder, the n-th call).
STEPS = [("write_new", 1), ("rename", 1), ("rename", 4), ("rename", 5), ("sync_file", 1), ("sync_file", 4)]


@pytest.mark.parametrize("method, nth", STEPS)
def test_no_space_at_any_step_of_an_ingest_leaves_no_staged_file(stored, write, monkeypatch, method, nth):
    real = getattr(store_files.Folder, method)
    calls = []

    def failing(self, *args):
        calls.append(args)
        if len(calls) == nth:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        return real(self, *args)
    monkeypatch.setattr(store_files.Folder, method, failing)
    before = snapshot(stored)
    status, _, err = run("--ingest", *a_run(write, "april", "2026-04-02T06:00:00Z"), "--store", stored)
    assert len(calls) >= nth
    assert status == 1 and "No space left on device" in err and "nothing added" in err, err
    assert not os.path.exists(os.path.join(stored, store.STAGING))
    assert snapshot(stored) == before


def test_a_file_name_that_is_not_utf8_is_read_and_shown_escaped(tmp_path, write):
    folder = os.path.join(os.fsencode(str(tmp_path)), b"run")
    os.mkdir(folder)
    good = write("x.jsonl", [row(trades=1, wins=1, roi=4.5), row(inst="ETH-USDT-SWAP", trades=1, roi=-2)])
    os.rename(good, os.path.join(folder, b"sweep-\xff\x1b.jsonl"))
    with open(os.path.join(folder, b"bad-\xfe.jsonl"), "w") as f:
        f.write("nope\n")
    runs = str(tmp_path / "run")
    status, _, err = run("-o", str(tmp_path / "r.html"), runs)
    assert status == 1 and err.startswith(f"report: {runs}/bad-\\xfe.jsonl:1: not a JSON line"), err
    os.unlink(os.path.join(folder, b"bad-\xfe.jsonl"))
    for argv in (["-o", str(tmp_path / "r.html"), "--csv", str(tmp_path / "l.csv"), runs],
                 ["--ingest", runs, "--store", str(tmp_path / "st")],
                 ["--store", str(tmp_path / "st"), "-o", str(tmp_path / "r.html")]):
        status, out, err = run(*argv)
        assert (status, err) == (0, ""), argv
    status, out, _ = run("--store", str(tmp_path / "st"), "--sql", "SELECT DISTINCT source FROM results")
    assert out.splitlines()[1] == f"{runs}/sweep-\\\\xff\\x1b.jsonl"


def test_folders_nested_a_thousand_deep_are_searched(tmp_path, write):
    folder = str(tmp_path / "top")
    os.mkdir(folder)
    for _ in range(1000):
        folder += "/d"
        os.mkdir(folder)
    path = write("sweep.jsonl", [row(trades=1, wins=1, roi=4.5)])
    os.rename(path, folder + "/sweep.jsonl")
    try:
        status, out, err = run("-o", str(tmp_path / "r.html"), str(tmp_path / "top"))
        assert (status, err) == (0, "") and "read from 1 file" in out
    finally:
        # Removed here, from the bottom up: a recursive removal of pytest's
        # old folders would stop a later run on this depth.
        os.unlink(folder + "/sweep.jsonl")
        while folder != str(tmp_path / "top"):
            os.rmdir(folder)
            folder = os.path.dirname(folder)
