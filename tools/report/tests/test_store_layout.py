"""The store's manifest and where it can be read from: a store moved
elsewhere, the README's commands, a store of the earlier layout and
damaged manifests refused with a message."""

import io
import os
import re
import shutil
import subprocess
import sys

import pytest
from fixtures import row, trade

from sweep_report import cli, ingest, store

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
MARCH = "2026-03-01T06:00:00Z"


@pytest.fixture
def stored(write, tmp_path):
    """A store holding one run: three result lines and one trade."""
    paths = [write("run/sweep.jsonl", [row(inst="BTC-USDT-SWAP", trades=1, roi=2.5, run_at=MARCH),
                                       row(inst="ETH-USDT-SWAP", trades=0, run_at=MARCH),
                                       row(inst="SOL-USDT-SWAP", error="http 503 x", run_at=MARCH)]),
             write("run/trades.jsonl", [trade(inst="BTC-USDT-SWAP", roi=2.5, run_at=MARCH)])]
    directory = str(tmp_path / "store")
    ingest.ingest(paths, directory)
    return directory


def readme_block(language, contains):
    """The README's code block in `language` of its history-store section
    that holds `contains`."""
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    section = text[text.index("### History store"):]
    section = section[:section.index("\n## ")]
    blocks = [b for b in re.findall(rf"```{language}\n(.*?)```", section, re.S) if contains in b]
    assert len(blocks) == 1
    return blocks[0]


def test_the_readme_commands_read_a_moved_store(stored, tmp_path):
    moved = str(tmp_path / "elsewhere" / "history")
    os.makedirs(os.path.dirname(moved))
    os.rename(stored, moved)
    # The report's own command, as the README gives it.
    command = readme_block("sh", "--sql").strip().replace("DIR", moved)
    done = subprocess.run(command, shell=True, cwd=ROOT, capture_output=True, text=True, timeout=300)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == "run_date,lines\n2026-03-01,3\n"
    # Python with DuckDB (.venv's: the one running these tests) in the store's folder.
    done = subprocess.run([sys.executable, "-c", readme_block("python", "history.sql")], cwd=moved,
                          capture_output=True, text=True, timeout=300)
    assert (done.returncode, done.stderr) == (0, "")
    assert re.search(r"│\s+3\s+│", done.stdout), done.stdout
    # Nothing in the store names the folder it was written in.
    for folder, _, names in os.walk(moved):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                assert stored.encode() not in f.read(), name


def test_sql_prints_csv_and_refuses_with_a_message(stored):
    out, err = io.StringIO(), io.StringIO()
    assert cli.main(["--store", stored, "--sql", "SELECT inst_id, trades, error FROM results "
                     "ORDER BY inst_id; "], out=out, err=err) == 0
    assert out.getvalue() == ("inst_id,trades,error\nBTC-USDT-SWAP,1,\nETH-USDT-SWAP,0,\n"
                              "SOL-USDT-SWAP,0,http 503 x\n")
    err = io.StringIO()
    assert cli.main(["--store", stored, "--sql", "SELEC 1"], out=io.StringIO(), err=err) == 1
    assert err.getvalue().startswith("report: --sql: Parser Error: syntax error")


def earlier_layout(directory):
    """What the earlier layout looks like: data files, no manifest."""
    os.makedirs(os.path.join(directory, "results", "run_date=2026-03-01"))
    shutil.copy(os.path.join(directory, "..", "store", "results", "run_date=1970-01-01",
                             "schema.parquet"),
                os.path.join(directory, "results", "run_date=2026-03-01", "x-0.parquet"))


@pytest.mark.parametrize("argv", [["--ingest", "RUN"], [], ["--sql", "SELECT 1"]],
                         ids=["ingest", "report", "sql"])
def test_a_store_of_the_earlier_layout_is_refused_with_how_to_rebuild(stored, tmp_path, argv):
    old = str(tmp_path / "old")
    earlier_layout(old)
    before = sorted(os.listdir(old))
    argv = [str(tmp_path / "run") if a == "RUN" else a for a in argv]
    err = io.StringIO()
    status = cli.main([*argv, "--store", old, "-o", str(tmp_path / "r.html")], out=io.StringIO(), err=err)
    assert status == 1
    assert err.getvalue().startswith(f"report: {old}: a history store of an earlier layout "
                                     "(it has no manifest.csv")
    assert "ingesting the JSON lines into a new store: ./report.sh --ingest PATH... --store NEW_DIR" \
        in err.getvalue()
    assert sorted(os.listdir(old)) == before


PARQUET = "results/run_date=2026-03-01/"


@pytest.mark.parametrize("damage, message", [
    (lambda text: "", ":1: not a store manifest"),
    (lambda text: text.replace("table,run_date,file", "a,b,c"), ":1: not a store manifest"),
    (lambda text: text + "results,2026-03-01,/etc/passwd\n", ": not a line of a store manifest"),
    (lambda text: text + f"results,2026-03-01,{PARQUET}../../../x.parquet\n", ": not a line"),
    (lambda text: text + f"trades,2026-03-01,{PARQUET}x.parquet\n", ": not a line"),
    (lambda text: text + f"results,2026-03-02,{PARQUET}x.parquet\n", ": not a line"),
    (lambda text: text + "results,2026-02-31,results/run_date=2026-02-31/x.parquet\n", ": not a date"),
    (lambda text: text + f"results,2026-03-01,{PARQUET}*.parquet\n", ": not a line"),
    (lambda text: text + f"results,2026-03-01,{PARQUET}x.parquet,1\n", ": not a line"),
    (lambda text: text + f"results,2026-03-01,{PARQUET}gone.parquet\n", "gone.parquet is listed but missing"),
    (lambda text: text + text.splitlines()[1] + "\n", "is listed twice"),
    (lambda text: "\udcff", "cannot be read"),
])
def test_a_damaged_manifest_is_refused_naming_its_line(stored, tmp_path, damage, message):
    path = os.path.join(stored, store.MANIFEST)
    with open(path, encoding="utf-8") as f:
        text = damage(f.read())
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)
    for argv in (["--store", stored], ["--store", stored, "--sql", "SELECT 1"],
                 ["--ingest", str(tmp_path / "run"), "--store", stored]):
        err = io.StringIO()
        status = cli.main([*argv, "-o", str(tmp_path / "r.html")], out=io.StringIO(), err=err)
        assert status == 1, argv
        assert err.getvalue().startswith(f"report: {path}:"), err.getvalue()
        assert message in err.getvalue(), err.getvalue()


@pytest.mark.parametrize("kind", ["folder", "link", "fifo"])
def test_a_manifest_that_is_not_a_regular_file_is_refused(stored, tmp_path, kind):
    path = os.path.join(stored, store.MANIFEST)
    os.rename(path, str(tmp_path / "kept.csv"))
    if kind == "folder":
        os.mkdir(path)
    elif kind == "link":
        os.symlink(str(tmp_path / "kept.csv"), path)
    else:
        os.mkfifo(path)
    err = io.StringIO()
    assert cli.main(["--store", stored, "-o", str(tmp_path / "r.html")], out=io.StringIO(), err=err) == 1
    assert err.getvalue().startswith(f"report: {path}: not a regular file but "), err.getvalue()



def _folder_with(tmp_path, *names):
    """A folder holding files (or, ending in /, folders) named `names`."""
    folder = tmp_path / "folder"
    folder.mkdir()
    for name in names:
        if name.endswith("/"):
            (folder / name).mkdir()
        else:
            (folder / name).write_text("mine\n")
    return str(folder)


# (what --store names, the command, the message's tail after "report: DIR: ")
NOT_A_STORE = [
    ("missing", ["--store"], "no such folder, so no history store; make one with --ingest"),
    ("missing", ["--sql", "SELECT 1", "--store"], "no such folder, so no history store"),
    ("empty", ["--store"], "not a history store (no manifest.csv); make one with --ingest"),
    ("files", ["--store"], "not a history store (no manifest.csv); make one with --ingest"),
    ("files", ["--ingest", "RUN", "--store"],
     "not a history store (no manifest.csv) and not empty (it holds 'notes.txt' and more); give "
     "a new or empty folder to make a store; nothing added to DIR"),
    ("a file named like a table", ["--ingest", "RUN", "--store"],
     "not a history store (no manifest.csv) and not empty (it holds 'results')"),
    ("a link named like a table", ["--ingest", "RUN", "--store"],
     "not a history store (no manifest.csv) and not empty (it holds 'trades')"),
]


@pytest.mark.parametrize("kind, argv, tail", NOT_A_STORE,
                         ids=[f"{case[0]}-{case[1][0]}" for case in NOT_A_STORE])
def test_a_folder_that_is_not_a_store_is_refused_and_left_as_it_was(stored, tmp_path, kind, argv, tail):
    if kind == "missing":
        folder = str(tmp_path / "nowhere")
    elif kind == "empty":
        folder = _folder_with(tmp_path)
    elif kind == "files":
        folder = _folder_with(tmp_path, "notes.txt", "results/", "zz/")
    elif kind == "a file named like a table":
        folder = _folder_with(tmp_path, "results")
    else:
        folder = _folder_with(tmp_path)
        (tmp_path / "elsewhere").mkdir()
        os.symlink(str(tmp_path / "elsewhere"), os.path.join(folder, "trades"))
    before = sorted(os.listdir(folder)) if os.path.isdir(folder) else None
    argv = [str(tmp_path / "run") if a == "RUN" else a for a in argv]
    err = io.StringIO()
    status = cli.main([*argv, folder, "-o", str(tmp_path / "r.html")], out=io.StringIO(), err=err)
    assert status == 1
    assert err.getvalue().startswith(f"report: {folder}: " + tail.replace("DIR", folder)), err.getvalue()
    assert err.getvalue().count("\n") == 1
    assert (sorted(os.listdir(folder)) if os.path.isdir(folder) else None) == before
    assert not (tmp_path / "r.html").exists()


def test_what_a_killed_first_ingest_left_still_becomes_a_store(stored, tmp_path):
    # Its lock, the tables' folders and a manifest never renamed into place.
    folder = _folder_with(tmp_path, ".lock", "manifest.csv.new", "results/", "trades/", "stamps/")
    err = io.StringIO()
    assert cli.main(["--ingest", str(tmp_path / "run"), "--store", folder], out=io.StringIO(),
                    err=err) == 0, err.getvalue()
    assert [entry[0] for entry in store.manifest(folder)].count("results") == 1
