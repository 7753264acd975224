import json
import random
import struct

import pytest
import ujson
from fixtures import compact, row, trade

from sweep_report import reading

THRESHOLDS = [0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5]


def read(*paths, **options):
    return reading.read_files(list(paths), **options)


def test_numbers_come_back_as_the_exact_doubles_written(write):
    # The sweep writes the shortest text of each double; reading it back
    # must give that very double, not a neighbour.
    values = THRESHOLDS + [0.30000000000000004, 5e-7, 0.000001, 1e21, 2.2250738585072014e-308,
                           123456.78, -0.0, -7.5]
    lines = [row(threshold=t, roi=v, trades=1, wins=int(v > 0)) for t, v in zip(THRESHOLDS * 2, values)]
    data = read(write("sweep.jsonl", lines))
    assert data.results["threshold"].tolist() == THRESHOLDS * 2
    assert data.results["realized_roi_pct"].tolist() == values


def test_the_json_reader_is_correctly_rounded():
    # The reader's speed comes from ujson; this guards its float parsing
    # against any doubles, not just the ones the sweep happens to write.
    rng = random.Random(7)
    for _ in range(20000):
        value = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
        if value != value or value in (float("inf"), float("-inf")):
            continue
        text = repr(value)
        assert ujson.loads(text) == json.loads(text), text


def test_lines_are_flattened_and_typed(write):
    path = write("sweep.jsonl", [
        row(interval="2h", trades=3, wins=2, roi=4.5, dd=1.25),
        row(interval="1m"),
        row(interval="1h", error="http 503 <html>"),
        row(interval="30m"),
    ])
    data = read(path)
    results = data.results
    assert list(results["interval"].cat.categories) == ["1m", "30m", "1h", "2h"]
    assert results["interval"].cat.ordered
    assert results["error"].isna().tolist() == [True, True, False, True]
    assert results["error"][2] == "http 503 <html>"
    first = results.iloc[0]
    assert (first["trades"], first["wins"], first["losses"]) == (3, 2, 1)
    assert (first["win_rate"], first["realized_roi_pct"], first["max_drawdown_pct"]) == (0.6667, 4.5, 1.25)
    assert results["line"].tolist() == [1, 2, 3, 4]
    assert "provider" not in results
    assert data.trades.empty


def test_kinds_are_told_line_by_line(write):
    # A concatenation of a result file and a trade file is read as both.
    path = write("all.jsonl", [row(), trade(), row(inst="ETH-USDT-SWAP"), trade(entry=60)])
    data = read(path)
    assert data.results["inst_id"].tolist() == ["BTC-USDT-SWAP", "ETH-USDT-SWAP"]
    assert data.trades["entry_index"].tolist() == [40, 60]
    assert data.trades["line"].tolist() == [2, 4]


def mutate(record, **changes):
    record = json.loads(compact(record))
    for key, value in changes.items():
        if value is _DELETE:
            del record[key]
        else:
            record[key] = value
    return compact(record)


_DELETE = object()
_GOOD = compact(row())


@pytest.mark.parametrize("bad, message", [
    ("{not json", "not a JSON line"),
    ('{"run_at":"2026-03-01T06:00:00Z","host":"h"', "not a JSON line"),  # cut short
    (_GOOD + _GOOD, "not a JSON line"),  # two records on one line
    ("[1, 2]", "a JSON list where a result or trade object was expected"),
    (mutate(row(), metrics=_DELETE), 'as a result line: missing "metrics"'),
    (mutate(row(), extra=1), 'unexpected "extra"'),
    (mutate(trade(), side=_DELETE), 'as a trade line: missing "side"'),
    (mutate(row(), metrics=[1]), '"metrics" must be an object'),
    (mutate(row(), metrics={"trades": 1}), '"metrics" has other members'),
    (mutate(row(), threshold="0.3"), '"threshold" must be a number, not a string'),
    (mutate(row(), candles=True), '"candles" must be a integer, not a boolean'),
    (mutate(row(), candles=300.5), '"candles" must be a integer, not a number'),
    (mutate(row(), candles=2**64), '"candles" does not fit in 64 bits'),
    (mutate(row(), host=None), '"host" must be a string, not a null'),
    (mutate(row(), threshold=float("nan")), '"threshold" is not a finite number'),
    (mutate(row(), threshold=10**400), '"threshold" is not a finite number'),
    (mutate(row(), provider="other"), '"provider" is "other"'),
    (mutate(row(), interval="1x"), '"interval" "1x" is not a bar size'),
    (mutate(row(), run_at="yesterday"), '"run_at" "yesterday" is not an RFC 3339'),
    (mutate(row(), run_at="2026-13-01T06:00:00Z"), 'is not an RFC 3339'),
    (mutate(trade(), exit_reason="timeout"), '"exit_reason" "timeout" is not one of'),
    (mutate(trade(), side="long"), '"side" "long" is neither LONG nor SHORT'),
    (mutate(row(), error="x").replace('"x"', '"\\ud800"'), '"error" holds an escaped lone surrogate'),
])
def test_foreign_lines_are_refused_naming_file_and_line(write, bad, message):
    path = write("mixed.jsonl", [row(), trade(), bad, row()])
    with pytest.raises(reading.InputError) as caught:
        read(path)
    assert str(caught.value).startswith(f"{path}:3: ")
    assert message in str(caught.value)


SUMMARY = {"run_at": "2026-03-01T06:00:00Z", "host": "node1", "shard": 2, "shards": 4, "symbols": 10,
           "combos": 1120, "failed": 0, "trades": 870, "wins": 300, "losses": 570,
           "realized_roi_pct": -611.52, "output": "sweep-2.jsonl"}


@pytest.mark.parametrize("text, where", [
    (json.dumps(SUMMARY, indent=2), ""),  # as the program prints it
    (json.dumps(SUMMARY), ""),  # squeezed onto one line
    (compact(row()) + "\n" + json.dumps(SUMMARY), ":2"),  # appended to a result file
])
def test_a_run_summary_is_named_as_such(write, text, where):
    path = write("summary-2.json", [text])
    with pytest.raises(reading.InputError) as caught:
        read(path)
    assert str(caught.value) == f"{path}{where}: {reading.SUMMARY_REFUSAL}"
    assert "this is a run summary" in str(caught.value)


def test_blank_lines_are_skipped_and_empty_files_noted(write):
    lines = write("a.jsonl", [row(), "", "   ", row(inst="ETH-USDT-SWAP")])
    empty = write("empty.jsonl", [])
    data = read(lines, empty)
    assert data.results["line"].tolist() == [1, 4]
    assert data.empty_files == [empty]


def test_files_read_in_pieces_give_the_same_frames(write):
    lines = []
    for n in range(300):
        failed = n % 50 == 0
        lines.append(row(inst=f"SIM{n:04d}-USDT-SWAP", roi=0 if failed else n / 7, trades=int(not failed),
                         wins=int(not failed), error="boom" if failed else None))
        lines.append(trade(inst=f"SIM{n:04d}-USDT-SWAP", entry=n % 250))
    first = write("a.jsonl", lines)
    second = write("b.jsonl", lines[::-1])
    whole = read(first, second)
    pieces = read(first, second, piece_bytes=4096)
    assert whole.results.equals(pieces.results)
    assert whole.trades.equals(pieces.trades)
    assert pieces.results["line"].tolist()[-3:] == [596, 598, 600]


def test_an_error_in_a_later_piece_names_the_right_line(write):
    lines = [compact(row(inst=f"SIM{n:04d}-USDT-SWAP")) for n in range(400)]
    lines[345] = mutate(row(), threshold="x")
    path = write("sweep.jsonl", lines)
    with pytest.raises(reading.InputError, match=rf"^{path}:346: "):
        read(path, piece_bytes=2048)


def test_directories_are_searched_for_jsonl_and_each_file_read_once(write, tmp_path):
    a = write("out/sweep-0.jsonl", [row()])
    b = write("out/deeper/sweep-1.jsonl", [row(inst="ETH-USDT-SWAP")])
    (tmp_path / "out" / "summary-0.json").write_text("{}")
    (tmp_path / "out" / "report.html").write_text("<html>")
    assert reading.find_files([str(tmp_path / "out"), a]) == [b, a]
    with pytest.raises(reading.InputError, match="nothing.jsonl: no such file or directory"):
        reading.find_files([str(tmp_path / "nothing.jsonl")])
