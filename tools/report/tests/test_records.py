"""The line layout and the grid the report knows, held to the program's: the
golden output of the end-to-end test and the program's grid table."""

import itertools
import json
import os
import re

import pytest

from sweep_report import grid, records, store

ROOT = os.path.join(os.path.dirname(__file__), "..", "..", "..")
GOLDEN = os.path.join(ROOT, "tests", "e2e", "golden")
TABLES = os.path.join(ROOT, "src", "tolvarent", "sweep", "sweep_tables.h")


def golden(name):
    with open(os.path.join(GOLDEN, name), encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f]


def ordered(line):
    return json.loads(line, object_pairs_hook=lambda pairs: pairs)


def test_the_layout_is_the_golden_files_member_order():
    for line in golden("sweep.jsonl"):
        members = ordered(line)
        assert [k for k, _ in members] == list(records.ROW_FIELDS) + [records.METRICS]
        assert [k for k, _ in dict(members)[records.METRICS]] == list(records.METRIC_FIELDS)
    for line in golden("trades.jsonl"):
        assert [k for k, _ in ordered(line)] == list(records.TRADE_FIELDS)


@pytest.mark.parametrize("name", ["sweep.jsonl", "trades.jsonl"])
def test_the_writer_gives_back_every_golden_line(name):
    for line in golden(name):
        record = json.loads(line)
        if name == "sweep.jsonl":
            written = records.result_line([record[k] for k in records.ROW_FIELDS],
                                          [record[records.METRICS][k] for k in records.METRIC_FIELDS])
        else:
            written = records.trade_line([record[k] for k in records.TRADE_FIELDS])
        assert written == line


@pytest.mark.parametrize("text, written", [
    ("okx code=50011 msg=Too Many Requests", '"okx code=50011 msg=Too Many Requests"'),
    ("http 503 <html>&", '"http 503 \\u003chtml\\u003e\\u0026"'),
    ('say "no"\n', '"say \\"no\\"\\n"'),
    ("é", '"é"'),
])
def test_an_error_text_is_escaped_as_the_program_escapes_it(text, written):
    line = records.result_line(["R", "H", "okx_public", "X", "1m", "", 0, 0], [0] * 6, error=text)
    assert line.endswith(f',"error":{written}}}')
    assert json.loads(line)["error"] == text


def test_the_store_columns_follow_the_layout():
    for table, layouts in ((store.RESULTS, [records.ROW_FIELDS, records.METRIC_FIELDS]),
                           (store.TRADES, [records.TRADE_FIELDS])):
        members = [name for layout in layouts for name in layout if name != "provider"]
        stored = [name for name, _ in store.COLUMNS[table]
                  if name not in ("run_time", "run_id", "source", "repeat", records.ERROR)]
        assert stored == members


def test_the_grid_is_the_programs():
    with open(TABLES, encoding="utf-8") as f:
        header = f.read()
    intervals = re.search(r"kIntervals\{\{(.*?)\}\};", header, re.S).group(1)
    assert tuple(re.findall(r'\{"([^"]+)",', intervals)) == grid.INTERVALS
    strategies = re.search(r"kStrategies\{(.*?)\};", header, re.S).group(1)
    assert tuple(re.findall(r'"([^"]+)"', strategies)) == grid.STRATEGIES
    thresholds = re.search(r"kThresholds\{(.*?)\};", header, re.S).group(1)
    assert tuple(float(t) for t in thresholds.split(",")) == grid.THRESHOLDS
    assert int(re.search(r"kCandleLimit = (\d+);", header).group(1)) == grid.CANDLES


def test_a_golden_run_sweeps_the_whole_grid_in_its_order():
    lines = [json.loads(line) for line in golden("sweep.jsonl")]
    settings = [(r["interval"], r["strategy"], r["threshold"]) for r in lines]
    expected = list(itertools.product(grid.INTERVALS, grid.STRATEGIES, grid.THRESHOLDS))
    downloads, rest = divmod(len(settings), len(expected))
    assert (downloads > 0, rest) == (True, 0)
    assert settings == expected * downloads
    # Bar sizes are listed shortest first, the order the report shows them in.
    assert [records.bar_minutes(i) for i in grid.INTERVALS] == sorted(
        records.bar_minutes(i) for i in grid.INTERVALS)


def program_source(*parts):
    with open(os.path.join(ROOT, "src", "tolvarent", *parts), encoding="utf-8") as f:
        return f.read()


def test_the_values_checked_are_the_programs():
    """The fewest candles of a download, the sides and the exit reasons the
    report accepts are the ones the program's code writes."""
    for unit in (("exchange", "candles.cc"), ("sim", "sim.cc")):
        found = re.search(r"kMinCandles = (\d+);", program_source(*unit))
        assert int(found.group(1)) == grid.MIN_CANDLES
    # The largest reply, which bounds the candles of a download and the length of a line.
    reply = re.search(r"kMaxReplyBody = std::size_t\{(\d+)\} << (\d+);",
                      program_source("exchange", "http_client.h"))
    assert int(reply.group(1)) << int(reply.group(2)) == grid.REPLY_BYTES
    position = program_source("sim", "position.h") + program_source("sim", "position.cc")
    assert tuple(re.findall(r'k(?:Long|Short) = "([A-Z]+)";', position)) == records.SIDES
    assert tuple(re.findall(r'close\(p, bar, i, [^;]*"([a-z_]+)"\);', position)) == records.EXIT_REASONS
