"""Which run a line belongs to: run folders of the batch layout by their
folder, loose files by their stamps; and where repeated rows were."""

import datetime

import pytest
from fixtures import AGREEING, CONFLICTS, row, trade

from sweep_report import reading, runs

T0 = "2026-03-01T06:00:00Z"
T0_LATE = "2026-03-01T09:10:00Z"  # a shard queued three hours behind the others
T0_NEAR = "2026-03-01T06:10:00Z"
T1 = "2026-03-01T06:20:00Z"
DAY2 = "2026-03-02T06:00:00Z"
DAY2_NEAR = "2026-03-02T06:10:00Z"
T0_SHARD = "2026-03-01T06:00:40Z"
MINUTES = ["2026-03-01T06:00:00Z", "2026-03-01T06:01:00Z", "2026-03-01T06:02:00Z",
           "2026-03-01T06:03:00Z"]

# (files: path -> [(stamp, instrument)], gap in minutes,
#  expected: run label -> sorted paths of its result lines), labels oldest first.
CASES = {
    "a folder is one run whatever its stamps": (
        {"out/7001/sweep-0.jsonl": [(T0, "A")], "out/7001/sweep-1.jsonl": [(T0_LATE, "B")]}, 30,
        {"7001": ["out/7001/sweep-0.jsonl", "out/7001/sweep-1.jsonl"]}),
    "folders close in time stay apart": (
        {"out/7001/sweep-0.jsonl": [(T0, "A")], "out/7002/sweep-0.jsonl": [(T0_NEAR, "A")]}, 30,
        {"7001": ["out/7001/sweep-0.jsonl"], "7002": ["out/7002/sweep-0.jsonl"]}),
    "folders are ordered by their first stamp, not by name": (
        {"out/b/sweep-0.jsonl": [(T0, "A")], "out/a/sweep-0.jsonl": [(DAY2, "A")]}, 30,
        {"b": ["out/b/sweep-0.jsonl"], "a": ["out/a/sweep-0.jsonl"]}),
    "loose files are grouped by stamp": (
        {"x.jsonl": [(T0, "A"), (T0_NEAR, "B"), (DAY2, "A")]}, 30,
        {T0: ["x.jsonl", "x.jsonl"], DAY2: ["x.jsonl"]}),
    "the gap still applies to loose files": (
        {"x.jsonl": [(T0, "A"), (T0_NEAR, "B")]}, 5,
        {T0: ["x.jsonl"], T0_NEAR: ["x.jsonl"]}),
    "a loose copy of a folder's lines joins its run": (
        {"out/7001/sweep-0.jsonl": [(T0, "A")], "copy.jsonl": [(T0, "B")], "day2.jsonl": [(DAY2, "A")]},
        30, {"7001": ["copy.jsonl", "out/7001/sweep-0.jsonl"], DAY2: ["day2.jsonl"]}),
    "a loose stamp near a folder's does not join it": (
        {"out/7001/sweep-0.jsonl": [(T0, "A")], "other.jsonl": [(T0_NEAR, "B")]}, 30,
        {"7001": ["out/7001/sweep-0.jsonl"], T0_NEAR: ["other.jsonl"]}),
    "other names in a folder are loose": (
        {"out/7001/sweep-0.jsonl": [(T0, "A")], "out/7001/extra.jsonl": [(T1, "B")]}, 30,
        {"7001": ["out/7001/sweep-0.jsonl"], T1: ["out/7001/extra.jsonl"]}),
    "two experiments with equal folder names are named by their paths": (
        {"exp1/day1/sweep-0.jsonl": [(T0, "A")], "exp1/day2/sweep-0.jsonl": [(DAY2, "A")],
         "exp2/day1/sweep-0.jsonl": [(T0_NEAR, "A")], "exp2/day2/sweep-0.jsonl": [(DAY2_NEAR, "A")]}, 30,
        {"exp1/day1": ["exp1/day1/sweep-0.jsonl"], "exp2/day1": ["exp2/day1/sweep-0.jsonl"],
         "exp1/day2": ["exp1/day2/sweep-0.jsonl"], "exp2/day2": ["exp2/day2/sweep-0.jsonl"]}),
    "a folder copied elsewhere is one run, its lines once": (
        {"out/7001/sweep-0.jsonl": [(T0, "A")], "backup/7001/sweep-0.jsonl": [(T0, "A")]}, 30,
        {"backup/7001": ["out/7001/sweep-0.jsonl"]}),
    "four loose sweeps a minute apart are four runs": (
        {f"{name}/sweep.jsonl": [(stamp, "A"), (stamp, "B")] for name, stamp in zip("abcd", MINUTES)}, 30,
        {stamp: [f"{name}/sweep.jsonl"] * 2 for name, stamp in zip("abcd", MINUTES)}),
    "shards of one loose sweep stay one run": (
        {"s0.jsonl": [(T0, "A")], "s1.jsonl": [(T0_SHARD, "B")]}, 30, {T0: ["s0.jsonl", "s1.jsonl"]}),
    "a sweep that repeats a shard's instrument starts a run": (
        {"s0.jsonl": [(T0, "A")], "s1.jsonl": [(T0_SHARD, "B")], "s2.jsonl": [(MINUTES[1], "A")]}, 30,
        {T0: ["s0.jsonl", "s1.jsonl"], MINUTES[1]: ["s2.jsonl"]}),
}


@pytest.mark.parametrize("files, gap, expected", CASES.values(), ids=CASES.keys())
def test_lines_are_given_their_runs(tmp_path, write, files, gap, expected):
    paths = [write(name, [row(inst=inst, run_at=stamp) for stamp, inst in lines])
             for name, lines in files.items()]
    selection = runs.select(reading.read_files(paths), "all", datetime.timedelta(minutes=gap))
    assert selection.runs == list(expected)
    found = {}
    for run, source in zip(selection.rows["run"].astype(str), selection.rows["source"].astype(str)):
        found.setdefault(run, []).append(source[len(str(tmp_path)) + 1:])
    assert {run: sorted(sources) for run, sources in found.items()} == expected


def test_trades_follow_their_folder_and_a_run_id_selects(write):
    data = reading.read_files([
        write("out/7001/sweep-0.jsonl", [row(run_at=T0)]),
        write("out/7001/trades-0.jsonl", [trade(run_at=T0)]),
        write("out/7002/sweep-0.jsonl", [row(run_at=DAY2)]),
        write("out/7002/trades-0.jsonl", [trade(run_at=DAY2), trade(run_at=DAY2, entry=60)]),
    ])
    assert runs.select(data).trades["run"].astype(str).tolist() == ["7001", "7002", "7002"]
    for which, expected in (("7001", ["7001"]), ("latest", ["7002"]), (DAY2, ["7002"])):
        chosen = runs.select(data, which)
        assert chosen.runs == expected
        assert set(chosen.trades["run"].astype(str)) == set(expected)


def test_repeated_rows_name_their_files(write):
    first = write("out/7001/sweep-0.jsonl", [row(inst="A"), row(inst="B"), row(inst="A")])
    copy = write("out/7001/sweep-1.jsonl", [row(inst="A"), row(inst="B")])
    loose = write("saved.jsonl", [row(inst="B")])
    selection = runs.select(reading.read_files([first, copy, loose]))
    assert selection.duplicates == 4
    assert selection.repeats == [(copy, first, 2), (first, first, 1), (loose, first, 1)]


@pytest.mark.parametrize("files, refused, earlier", CONFLICTS.values(), ids=CONFLICTS.keys())
def test_different_lines_of_one_key_are_refused_with_both_places(tmp_path, write, files, refused,
                                                                 earlier):
    paths = [write(name, lines) for name, lines in files.items()]
    with pytest.raises(reading.InputError) as caught:
        runs.select(reading.read_files(paths))
    assert str(caught.value).startswith(f"{tmp_path}/{refused}: differs from {tmp_path}/{earlier}, ")


@pytest.mark.parametrize("files", AGREEING.values(), ids=AGREEING.keys())
def test_lines_of_one_key_that_agree_count_once(write, files):
    paths = [write(name, lines) for name, lines in files.items()]
    selection = runs.select(reading.read_files(paths))
    kept = selection.rows[selection.rows["inst_id"] == "BTC-USDT-SWAP"]
    # The first download of an instrument is its row; the rest are repeats.
    assert kept["realized_roi_pct"].tolist() == [2.5]
