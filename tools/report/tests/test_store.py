"""The history store: ingest (keyed, all or nothing), the typed views and the
README's queries, run by real DuckDB over real Parquet files."""

import csv
import datetime
import io
import json
import os
import re
import subprocess
import sys

import pytest
from fixtures import AGREEING, CONFLICTS, row, trade

from sweep_report import cli, ingest, reading, store, synth

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
GENERATOR = ["-m", "sweep_report.synth"]
PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
MARCH_1 = "2026-03-01T06:00:00Z"
MARCH_1_SHARD = "2026-03-01T06:00:40Z"
MARCH_2 = "2026-03-02T07:30:00+02:00"  # 05:30 UTC: still March 2
APRIL = "2026-04-01T06:00:00Z"
K1 = dict(strategy="strategy1_baseline", interval="1h", threshold=0.3)
K2 = dict(strategy="strategy2_baseline", interval="15m", threshold=0.05)


@pytest.fixture
def sweeps(write):
    """Three runs in four files: March 1 (two shards, BTC listed twice),
    March 2 and April 1, with failed downloads and trades."""
    return {
        "march1-0": write("runs/march1/sweep-0.jsonl", [
            row(inst="BTC-USDT-SWAP", **K1, trades=2, wins=1, roi=4.75, run_at=MARCH_1),
            row(inst="BTC-USDT-SWAP", **K1, trades=9, wins=9, roi=99, dd=5, run_at=MARCH_1),
            row(inst="ETH-USDT-SWAP", **K1, trades=3, wins=0, roi=-30, dd=20, run_at=MARCH_1),
            row(inst="BTC-USDT-SWAP", **K2, trades=1, wins=1, roi=14.75, run_at=MARCH_1),
            row(inst="SOL-USDT-SWAP", interval="1h", error="http 503 x", run_at=MARCH_1),
        ]),
        "march1-1": write("runs/march1/sweep-1.jsonl", [
            row(inst="XRP-USDT-SWAP", **K1, trades=1, roi=-0.0, run_at=MARCH_1_SHARD, host="node2"),
            row(inst="DOGE-USDT-SWAP", interval="2h", error="http 503 x", run_at=MARCH_1_SHARD,
                host="node2"),
        ]),
        "march1-trades": write("runs/march1/trades-0.jsonl", [
            trade(inst="BTC-USDT-SWAP", **K1, roi=14.75, reason="tp_full", entry=40, run_at=MARCH_1),
            trade(inst="BTC-USDT-SWAP", **K1, roi=-10, entry=50, run_at=MARCH_1),
        ]),
        "march2": write("runs/march2/sweep.jsonl", [
            row(inst="BTC-USDT-SWAP", **K1, trades=4, wins=3, roi=12.5, dd=2.25, run_at=MARCH_2),
            row(inst="ETH-USDT-SWAP", **K1, run_at=MARCH_2),
            row(inst="BTC-USDT-SWAP", **K2, trades=2, wins=0, roi=-20, run_at=MARCH_2),
            row(inst="ETH-USDT-SWAP", interval="15m", error="okx code=50011 msg=x", run_at=MARCH_2),
        ]),
        "april": write("runs/april/sweep.jsonl", [
            row(inst="BTC-USDT-SWAP", **K1, trades=1, wins=1, roi=7.5, run_at=APRIL),
        ]),
    }


def snapshot(directory):
    """Every file under the store with its size: what a refused or repeated
    ingest must leave unchanged."""
    found = {}
    for folder, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, directory)] = os.path.getsize(path)
    return found


def views(directory):
    return store.open_views(directory)


def counts(directory):
    con = views(directory)
    return (con.execute("SELECT count(*) FROM results").fetchone()[0],
            con.execute("SELECT count(*) FROM trades").fetchone()[0])


def test_ingesting_again_adds_nothing(sweeps, tmp_path):
    directory = str(tmp_path / "store")
    first = ingest.ingest([sweeps["march1-0"], sweeps["march1-trades"]], directory)
    assert (first.results, first.results_held, first.trades, first.trades_held) == (5, 0, 2, 0)
    before = snapshot(directory)
    again = ingest.ingest([sweeps["march1-0"], sweeps["march1-trades"]], directory)
    assert (again.results, again.results_held, again.trades, again.trades_held) == (0, 5, 0, 2)
    assert snapshot(directory) == before
    # A directory that holds the same files and new ones adds only the new.
    more = ingest.ingest([str(tmp_path / "runs")], directory)
    assert (more.results, more.results_held) == (2 + 4 + 1, 5)
    assert counts(directory) == (12, 2)
    days = sorted(os.listdir(os.path.join(directory, "results")))
    assert days == ["run_date=1970-01-01", "run_date=2026-03-01", "run_date=2026-03-02",
                    "run_date=2026-04-01"]


def test_the_repeat_of_an_instrument_listed_twice_is_marked(sweeps, tmp_path):
    directory = str(tmp_path / "store")
    ingest.ingest([sweeps["march1-0"]], directory)
    marked = views(directory).sql(
        "SELECT realized_roi_pct, repeat FROM results WHERE inst_id = 'BTC-USDT-SWAP' "
        "AND strategy = 'strategy1_baseline' ORDER BY realized_roi_pct").fetchall()
    assert marked == [(4.75, False), (99.0, True)]


@pytest.mark.parametrize("bad, message", [
    ("<html>", ":2: not a JSON line"),
    (row(interval="1d"), ':2: "interval" "1d" is not one of the sweep\'s bar sizes'),
    (row(trades=1, wins=1, roi=1e-9), ':2: "realized_roi_pct" 1e-09 is outside what the sweep writes'),
    (trade(roi=2.0**56), ':2: "realized_roi_pct" 7.205759403792794e+16 is outside what the sweep writes'),
])
def test_a_foreign_file_is_refused_and_nothing_added(sweeps, write, tmp_path, bad, message):
    directory = str(tmp_path / "store")
    ingest.ingest([sweeps["march2"]], directory)
    before = snapshot(directory)
    foreign = write("foreign.jsonl", [row(inst="ADA-USDT-SWAP", run_at=APRIL), bad])
    with pytest.raises(reading.InputError) as caught:
        ingest.ingest([sweeps["april"], foreign], directory)
    assert str(caught.value).startswith(foreign + ":2: ")
    assert message in str(caught.value)
    assert snapshot(directory) == before


def test_report_sh_ingests_and_refuses(sweeps, write, tmp_path):
    directory = str(tmp_path / "store")
    command = [os.path.join(ROOT, "report.sh"), "--ingest", sweeps["march2"], "--store", directory]
    done = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "4 result lines and 0 trades added" in done.stdout
    bad = write("bad.jsonl", [row(), "{"])
    done = subprocess.run(command[:2] + [bad] + command[3:], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 1
    assert done.stderr.startswith(f"report: {bad}:2: not a JSON line")
    assert counts(directory) == (4, 0)


def test_a_store_name_with_glob_characters_is_refused(sweeps, tmp_path):
    with pytest.raises(store.StoreError, match="may not contain"):
        ingest.ingest([sweeps["april"]], str(tmp_path / "st*re"))


def readme_queries():
    """The SQL blocks of the README's history-store section."""
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    section = text[text.index("### History store"):]
    section = section[:section.index("\n## ")]
    return re.findall(r"```sql\n(.*?)```", section, re.S)


def loose_board(paths, tmp_path):
    board = tmp_path / "board.csv"
    status = cli.main(["-o", str(tmp_path / "r.html"), "--csv", str(board)] + paths,
                      out=io.StringIO(), err=io.StringIO())
    assert status == 0
    with open(board, newline="") as f:
        return {(r["strategy"], r["interval"], float(r["threshold"])): r for r in csv.DictReader(f)}


def test_readme_queries_over_the_views(sweeps, tmp_path):
    directory = str(tmp_path / "store")
    ingest.ingest([str(tmp_path / "runs")], directory)
    month, history, failures = readme_queries()
    con = views(directory)

    # The month's leaderboard is the report's own for the same (March) runs.
    cursor = con.execute(month)
    names = [d[0] for d in cursor.description]
    board = [dict(zip(names, r)) for r in cursor.fetchall()]
    expected = loose_board([sweeps["march1-0"], sweeps["march1-1"], sweeps["march2"]], tmp_path)
    assert {(b["strategy"], b["interval"], b["threshold"]) for b in board} == set(expected)
    for line in board:
        want = expected[(line["strategy"], line["interval"], line["threshold"])]
        for name in ("rows", "trades", "wins"):
            assert line[name] == int(want[name]), name
        for name in ("mean_realized_roi_pct", "median_realized_roi_pct", "positive_share",
                     "mean_max_drawdown_pct"):
            assert line[name] == pytest.approx(float(want[name]), rel=1e-12, abs=1e-12), name
    assert [b["mean_realized_roi_pct"] for b in board] == sorted(
        (b["mean_realized_roi_pct"] for b in board), reverse=True)

    assert con.execute(history).fetchall() == [
        (datetime.date(2026, 3, 1), MARCH_1, 2, 4.75, 0.0),
        (datetime.date(2026, 3, 2), MARCH_2, 4, 12.5, 2.25),
        (datetime.date(2026, 4, 1), APRIL, 1, 7.5, 0.0),
    ]
    assert con.execute(failures).fetchall() == [
        (datetime.date(2026, 3, 1), 2, 2), (datetime.date(2026, 3, 2), 1, 1)]


def test_views_are_typed(sweeps, tmp_path):
    directory = str(tmp_path / "store")
    ingest.ingest([str(tmp_path / "runs")], directory)
    con = views(directory)
    types = dict(con.execute("SELECT column_name, data_type FROM information_schema.columns "
                             "WHERE table_name = 'results'").fetchall())
    assert types["threshold"] == "DOUBLE" and types["trades"] == "BIGINT"
    assert types["run_date"] == "DATE" and types["run_time"] == "TIMESTAMP WITH TIME ZONE"
    assert types["interval"].startswith("ENUM")
    # Bar sizes sort by length, not as text (1h after 15m).
    assert [r[0] for r in con.sql("SELECT DISTINCT interval FROM results ORDER BY interval")
            .fetchall()] == ["15m", "1h", "2h"]
    errors = con.sql("SELECT error FROM results WHERE inst_id = 'XRP-USDT-SWAP'").fetchall()
    assert errors == [("",)]


def report(tmp_path, name, *argv, forward="2"):
    """Runs the report; returns (stdout, then the bytes of the leaderboard
    CSV, the verdict and the forward table CSV)."""
    out, err = io.StringIO(), io.StringIO()
    written = [tmp_path / f"{name}{end}" for end in (".csv", ".json", ".forward.csv")]
    status = cli.main(["-o", str(tmp_path / f"{name}.html"), "--csv", str(written[0]), "--stats-json",
                       str(written[1]), "--forward-csv", str(written[2]), "--forward", forward, *argv],
                      out=out, err=err)
    assert (status, err.getvalue()) == (0, "")
    return (out.getvalue(), *(path.read_bytes() for path in written))


def comparable(text, prefix):
    """The text without its line breaks and the output files' folder."""
    return " ".join(text.replace(str(prefix), "X").split())


@pytest.mark.parametrize("span, files", [
    ([], ["march1-0", "march1-1", "march1-trades", "march2", "april"]),
    (["--since", "2026-03-02"], ["march2", "april"]),
    (["--since", "2026-03-01", "--until", "2026-03-01"], ["march1-0", "march1-1", "march1-trades"]),
    (["--run", "latest"], ["march1-0", "march1-1", "march1-trades", "march2", "april"]),
])
def test_the_report_over_the_store_is_the_report_over_its_files(sweeps, tmp_path, span, files):
    directory = str(tmp_path / "store")
    ingest.ingest([str(tmp_path / "runs")], directory)
    loose = report(tmp_path, "files", *[sweeps[f] for f in files],
                   *(span if span and span[0] == "--run" else []))
    stored = report(tmp_path, "store", "--store", directory, *span)
    assert comparable(stored[0], tmp_path / "store") == comparable(loose[0], tmp_path / "files")
    assert stored[1:] == loose[1:]


def test_a_span_without_runs_is_refused(sweeps, tmp_path):
    directory = str(tmp_path / "store")
    ingest.ingest([sweeps["april"]], directory)
    err = io.StringIO()
    status = cli.main(["--store", directory, "--until", "2026-03-31", "-o", str(tmp_path / "r.html")],
                      out=io.StringIO(), err=err)
    assert status == 1
    assert "no result line in the store" in err.getvalue() and "up to 2026-03-31" in err.getvalue()


def test_costs_over_the_store_are_the_costs_over_its_files(tmp_path):
    # Generated runs, whose rows have all their trades: costs need them.
    folder = tmp_path / "runs"
    folder.mkdir()
    subprocess.run([sys.executable, *GENERATOR, "--runs", "3", "--instruments-per-run", "6",
                    "--max-trades", "4", "--failure-share", "0.05", "-o", str(folder / "sweep.jsonl"),
                    "--trades-out", str(folder / "trades.jsonl")], check=True, cwd=PACKAGE_DIR)
    directory = str(tmp_path / "store")
    ingest.ingest([str(folder)], directory)
    costs = ["--fee-bps", "5", "--slippage-bps", "2.5"]
    loose = report(tmp_path, "files", str(folder), *costs)
    stored = report(tmp_path, "store", "--store", directory, *costs)
    assert "Every figure is net of costs" in stored[0]
    assert comparable(stored[0], tmp_path / "store") == comparable(loose[0], tmp_path / "files")
    assert stored[1:] == loose[1:]


# Generated histories of several shapes: few and many instruments (with and
# without the chance test), shards, failures, a planted edge, rows with many
# trades; each reported over its files and over a store, before and after
# costs, with the forward table.
HISTORIES = [
    ["--runs", "3", "--instruments-per-run", "12", "--seed", "3"],
    ["--runs", "5", "--instruments-per-run", "30", "--shards", "2", "--seed", "7",
     "--edge", "strategy2_baseline/1h/0.15=2"],
    ["--runs", "2", "--instruments-per-run", "6", "--failure-share", "0.1", "--seed", "11"],
    ["--runs", "4", "--instruments-per-run", "15", "--max-trades", "3", "--seed", "5"],
]


@pytest.mark.parametrize("history", HISTORIES)
@pytest.mark.parametrize("costs", [[], ["--gross"], ["--fee-bps", "5", "--slippage-bps", "2"],
                                   ["--maker-bps", "0.000001", "--taker-bps", "0.7"],
                                   ["--closed-only"], ["--closed-only", "--fee-bps", "3"]])
def test_files_and_store_give_the_same_bytes(tmp_path, history, costs):
    folder = tmp_path / "runs"
    folder.mkdir()
    synth.main([*history, "-o", str(folder / "sweep.jsonl"), "--trades-out",
                str(folder / "trades.jsonl")])
    directory = str(tmp_path / "store")
    ingest.ingest([str(folder)], directory)
    loose = report(tmp_path, "files", str(folder), *costs, forward="3")
    stored = report(tmp_path, "store", "--store", directory, *costs, forward="3")
    assert comparable(stored[0], tmp_path / "store") == comparable(loose[0], tmp_path / "files")
    assert stored[1:] == loose[1:]
    assert json.loads(stored[2])["forward"]


def test_nothing_is_fetched_at_run_time():
    con = store.connect()
    settings = dict(con.execute(
        "SELECT name, value FROM duckdb_settings() WHERE name IN ('autoinstall_known_extensions', "
        "'autoload_known_extensions', 'allow_community_extensions')").fetchall())
    assert set(settings.values()) == {"false"} and len(settings) == 3
    # The readers and writers the store uses are part of the package itself.
    modes = dict(con.execute("SELECT extension_name, install_mode FROM duckdb_extensions() "
                             "WHERE extension_name IN ('json', 'parquet', 'icu')").fetchall())
    assert modes == {"json": "STATICALLY_LINKED", "parquet": "STATICALLY_LINKED",
                     "icu": "STATICALLY_LINKED"}


def experiments(write):
    """Two experiments whose run folders share names (day1..day3 under two
    parents), each day's sweep with its own stamp."""
    paths = []
    for e, experiment in enumerate(("exp1", "exp2")):
        for day in range(1, 4):
            stamp = f"2026-03-0{day}T0{6 + e}:00:00Z"
            lines = [row(inst=inst, **k, trades=1, wins=int(roi > 0), roi=roi, run_at=stamp)
                     for inst, k, roi in (("BTC-USDT-SWAP", K1, 2.5 * day - e), ("ETH-USDT-SWAP", K1, -1.25),
                                          ("BTC-USDT-SWAP", K2, 1.5 + e))]
            paths.append(write(f"{experiment}/day{day}/sweep-0.jsonl", lines))
    return paths, 6


def loose_sweeps(write):
    """Four sweeps in four folders, written with the default file name a
    minute apart: four runs."""
    paths = []
    for n, folder in enumerate("abcd"):
        stamp = f"2026-03-01T06:0{n}:00Z"
        paths.append(write(f"{folder}/sweep.jsonl", [
            row(inst=inst, **K1, trades=1, wins=int(roi > 0), roi=roi, run_at=stamp)
            for inst, roi in (("BTC-USDT-SWAP", 1.25 * n - 1), ("ETH-USDT-SWAP", 0.5 * n))]))
    return paths, 4


def read_twice(write):
    """A batch run, a loose copy of its file and the same lines again in a
    concatenation: each line counts once."""
    lines = [row(inst=inst, **K1, trades=1, wins=1, roi=roi, run_at=MARCH_1)
             for inst, roi in (("BTC-USDT-SWAP", 2.5), ("ETH-USDT-SWAP", 1.25))]
    later = [row(inst="BTC-USDT-SWAP", **K1, trades=1, wins=0, roi=-3.5, run_at=APRIL)]
    return [write("runs/7001/sweep-0.jsonl", lines), write("saved/copy.jsonl", lines),
            write("saved/all.jsonl", lines + later)], 2


def copied_folder(write):
    """A batch run, a copy of its folder kept elsewhere and a later run."""
    lines = [row(inst=inst, **K1, trades=1, wins=1, roi=roi, run_at=MARCH_1)
             for inst, roi in (("BTC-USDT-SWAP", 2.5), ("ETH-USDT-SWAP", 1.25))]
    later = [row(inst="BTC-USDT-SWAP", **K1, trades=1, wins=0, roi=-3.5, run_at=APRIL)]
    return [write("runs/7001/sweep-0.jsonl", lines), write("backup/7001/sweep-0.jsonl", lines),
            write("runs/7002/sweep-0.jsonl", later)], 2


@pytest.mark.parametrize("make", [experiments, loose_sweeps, read_twice, copied_folder])
def test_files_and_store_tell_the_same_runs(write, tmp_path, make):
    paths, count = make(write)
    directory = str(tmp_path / "store")
    ingest.ingest(paths, directory)
    loose = report(tmp_path, "files", *paths)
    stored = report(tmp_path, "store", "--store", directory)
    assert f"{count} runs" in " ".join(loose[0].split())
    assert comparable(stored[0], tmp_path / "store") == comparable(loose[0], tmp_path / "files")
    assert stored[1:] == loose[1:]


def test_ingest_refuses_a_line_that_differs_from_the_stored_one(write, tmp_path):
    directory = str(tmp_path / "store")
    ingest.ingest([write("a.jsonl", [row(inst="ETH-USDT-SWAP"), row(trades=1, wins=1, roi=2.5)])],
                  directory)
    before = snapshot(directory)
    other = write("b.jsonl", [row(inst="SOL-USDT-SWAP"), row(trades=1, wins=0, roi=-10)])
    with pytest.raises(reading.InputError) as caught:
        ingest.ingest([other], directory)
    assert str(caught.value).startswith(f"{other}:2: differs from the line with the same run stamp, "
                                        f"host and key that the store holds (from {tmp_path}/a.jsonl)")
    assert snapshot(directory) == before
    # The same line again, and a second download of an instrument listed
    # twice beside it, are already there.
    again = ingest.ingest([write("c.jsonl", [row(trades=1, wins=1, roi=2.5), row(trades=1, roi=-10)])],
                          directory)
    assert (again.results, again.results_held) == (0, 2)


@pytest.mark.parametrize("files, refused, earlier", CONFLICTS.values(), ids=CONFLICTS.keys())
def test_ingest_refuses_different_lines_of_one_key(write, tmp_path, sweeps, files, refused, earlier):
    directory = str(tmp_path / "store")
    ingest.ingest([sweeps["april"]], directory)
    before = snapshot(directory)
    paths = [write(name, lines) for name, lines in files.items()]
    with pytest.raises(reading.InputError) as caught:
        ingest.ingest(paths, directory)
    assert str(caught.value).startswith(f"{tmp_path}/{refused}: differs from {tmp_path}/{earlier}, ")
    assert snapshot(directory) == before


@pytest.mark.parametrize("files", AGREEING.values(), ids=AGREEING.keys())
def test_lines_of_one_key_that_agree_are_stored_once(write, tmp_path, files):
    directory = str(tmp_path / "store")
    paths = [write(name, lines) for name, lines in files.items()]
    ingest.ingest(paths, directory)
    loose = report(tmp_path, "files", *paths)
    stored = report(tmp_path, "store", "--store", directory)
    assert stored[1:] == loose[1:]


def refusal(tmp_path, *argv):
    """The status and message of a report that must stop, and whether it
    wrote its page."""
    err = io.StringIO()
    page = tmp_path / "refused.html"
    status = cli.main(["-o", str(page), *argv], out=io.StringIO(), err=err)
    return status, err.getvalue(), page.exists()


# Result files without their trades, or with some of them, and what costs
# or --closed-only then say: the same over the files and over a store.
@pytest.mark.parametrize("trades, argv, said", [
    (False, ["--fee-bps", "5"], "--maker-bps, --taker-bps, --fee-bps and --slippage-bps charge "
                                "each trade's fills from its line, which needs the trade files"),
    (False, ["--closed-only"], "--closed-only leaves out the trades closed at the end of the "
                               "window, which needs the trade files"),
    (False, ["--fee-bps", "5", "--closed-only"], "--maker-bps, --taker-bps, --fee-bps and "
                                                 "--slippage-bps charge each trade's fills from its "
                                                 "line and --closed-only leaves out the trades "
                                                 "closed at the end of the window; both need"),
    (True, ["--fee-bps", "5"], "2 result rows do not have their trades in {where}; costs are "
                               "charged on each trade's fills"),
    (True, ["--closed-only"], "2 result rows do not have their trades in {where}; --closed-only "
                              "leaves some out"),
    # Slippage alone asks for costs too (the fees at their defaults).
    (True, ["--slippage-bps", "1"], "2 result rows do not have their trades in {where}; costs are "
                                    "charged on each trade's fills"),
])
def test_files_and_store_refuse_alike(sweeps, write, tmp_path, trades, argv, said):
    files = [sweeps["march2"]]
    if trades:
        # March 2: of the rows with trades (4 and 2), one trade.
        files.append(write("runs/march2/trades.jsonl", [
            trade(inst="BTC-USDT-SWAP", **K1, roi=12.5, reason="tp_full", entry=40, run_at=MARCH_2)]))
    directory = str(tmp_path / "store")
    ingest.ingest(files, directory)
    loose = refusal(tmp_path, *files, *argv)
    stored = refusal(tmp_path, "--store", directory, *argv)
    for (status, message, wrote), where in ((loose, "the trade files given"), (stored, "the store")):
        assert (status, wrote) == (1, False)
        assert message.startswith("report: " + said.format(where=where)), message
    assert loose[1].split(";")[0].replace("the trade files given", "X") == \
        stored[1].split(";")[0].replace("the store", "X")


@pytest.mark.parametrize("bad", [row(trades=1, wins=1, roi=1e-9), trade(roi=2.0**56)])
def test_the_report_over_files_refuses_what_it_cannot_sum_exactly(write, tmp_path, bad):
    path = write("foreign.jsonl", [row(inst="ADA-USDT-SWAP", run_at=APRIL), bad])
    status, message, wrote = refusal(tmp_path, path)
    assert (status, wrote) == (1, False)
    assert message.startswith(f"report: {path}:2: ") and "is outside what the sweep writes" in message
