"""Every line the program can write is read, by the report over files and by
ingest alike: more candles than it asks for, instrument ids as long as the
exchange's list can hold, any ROI, an instrument listed twice in one shard
or in two. What it cannot write stays refused (see test_hostile)."""

import io
import json
import os

import pytest
from fixtures import row, trade

from sweep_report import cli, grid, reading

STAMP = "2026-03-01T06:00:00Z"


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    return cli.main(list(argv), out=out, err=err), out.getvalue(), err.getvalue()


def with_candles(count, **fields):
    line = row(trades=1, wins=1, roi=4.5, **fields)
    line["candles"] = count
    return line


LONG_ID = "L" * 70_000 + "-USDT-SWAP"
# An id whose every byte the program's writer escapes to six (\u003c).
ESCAPED_ID = "<" * 200_000

# name -> {file: lines}; the report and ingest both take them.
ACCEPTED = {
    "301 rows for limit=300": {"sweep.jsonl": [with_candles(301), row(inst="ETH-USDT-SWAP", trades=1, roi=1)],
                               "trades.jsonl": [trade(entry=290, hold=10, roi=4.5, reason="tp_full")]},
    "as many candles as a reply holds": {"sweep.jsonl": [with_candles(grid.MAX_CANDLES)],
                                         "trades.jsonl": [trade(entry=grid.MAX_CANDLES - 5, hold=4)]},
    "a 70 KB instrument id": {"sweep.jsonl": [row(inst=LONG_ID, trades=1, wins=1, roi=4.5),
                                              row(inst=LONG_ID, interval="2h",
                                                  error="http 503 " + LONG_ID[:400])],
                              "trades.jsonl": [trade(inst=LONG_ID, roi=4.5, reason="tp_full")]},
    "an id of 1.2 MB once escaped": {"sweep.jsonl": [row(inst=ESCAPED_ID, trades=1, wins=1, roi=4.5)]},
    "an instrument listed twice in two shards": {
        "run/1/sweep-0.jsonl": [row(trades=1, wins=1, roi=4.5), row(inst="ETH-USDT-SWAP", trades=1, roi=-1)],
        "run/1/sweep-1.jsonl": [row(trades=1, roi=-2.5), row(inst="SOL-USDT-SWAP", trades=1, roi=3)]},
    "an instrument listed twice in one shard": {
        "run/1/sweep-0.jsonl": [row(trades=1, wins=1, roi=4.5), row(trades=1, roi=-2.5)]},
}


def escaped_lines(text):
    """The lines with < written as the program writes it."""
    return text.replace("<", "\\u003c")


@pytest.mark.parametrize("case", ACCEPTED)
def test_a_line_the_program_can_write_is_reported_and_ingested(tmp_path, write, case):
    paths = [write(name, lines) for name, lines in ACCEPTED[case].items()]
    for path in paths:
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(escaped_lines(text))
    assert max(os.path.getsize(p) for p in paths) < reading.MAX_LINE_BYTES
    status, _, err = run("-o", str(tmp_path / "r.html"), *paths)
    assert (status, err) == (0, ""), err[:500]
    status, out, err = run("--ingest", *paths, "--store", str(tmp_path / "store"))
    assert (status, err) == (0, ""), err[:500]
    status, _, err = run("--store", str(tmp_path / "store"), "-o", str(tmp_path / "s.html"))
    assert (status, err) == (0, ""), err[:500]


def test_a_huge_roi_is_reported_and_named_implausible_over_files_and_store(tmp_path, write):
    """A close 1e9 times the open gives a trade of +331,441,518,172.56 %:
    read and ranked, but named in the words, on the page and in the verdict."""
    roi = 331441518172.56
    path = write("sweep.jsonl", [row(trades=1, wins=1, roi=roi), row(inst="ETH-USDT-SWAP", trades=1, roi=1),
                                 row(interval="2h", trades=1, wins=1, roi=9000),
                                 row(inst="ETH-USDT-SWAP", interval="2h", trades=1, roi=1)])
    status, out, err = run("-o", str(tmp_path / "r.html"), "--stats-json", str(tmp_path / "v.json"), path)
    assert (status, err) == (0, "")
    said = " ".join(out.split())
    assert ("Implausible: 1 setting stands on one instrument's rows beyond 10,000 % ROI, a price move "
            "more likely a bad reply than a trade: strategy1_baseline 1h 0.05 on BTC-USDT-SWAP "
            "(+331,441,518,172.56 % in all, 100% of the setting's gains).") in said
    assert "2h 0.05 on" not in said  # 9,000 % is large but not beyond belief
    assert json.loads((tmp_path / "v.json").read_text())["implausible"] == [
        {"setting": "strategy1_baseline 1h 0.05", "instrument": "BTC-USDT-SWAP", "roi_sum_pct": roi,
         "share_of_gains": roi / (roi + 1)}]
    assert "Implausible: 1 setting stands" in (tmp_path / "r.html").read_text()
    status, _, err = run("--ingest", path, "--store", str(tmp_path / "store"))
    assert (status, err) == (0, "")
    status, out, err = run("--store", str(tmp_path / "store"), "-o", str(tmp_path / "s.html"),
                           "--stats-json", str(tmp_path / "s.json"))
    assert (status, err) == (0, "")
    assert (tmp_path / "s.json").read_text() == (tmp_path / "v.json").read_text()


def test_with_trade_lines_a_setting_standing_on_one_absurd_trade_is_named(tmp_path, write):
    """One trade of +20,000 % against one of -15,000 %: the row's +5,000 % is
    no absurd sum, but the one trade carries most of the setting's gains. A
    setting of many large trades, none absurd alone, is not named. The same
    over the store."""
    rows = [row(trades=2, wins=1, roi=5000), row(inst="ETH-USDT-SWAP", trades=1, wins=1, roi=300),
            row(interval="2h", trades=4, wins=4, roi=36000)]
    trades = [trade(roi=20000, reason="tp_full", entry=40), trade(roi=-15000, entry=50),
              trade(inst="ETH-USDT-SWAP", roi=300, reason="tp_full"),
              *[trade(interval="2h", roi=9000, reason="tp_full", entry=40 + 5 * n) for n in range(4)]]
    paths = [write("sweep.jsonl", rows), write("trades.jsonl", trades)]
    status, out, err = run("-o", str(tmp_path / "r.html"), "--stats-json", str(tmp_path / "v.json"),
                           *paths)
    assert (status, err) == (0, "")
    said = " ".join(out.split())
    assert ("Implausible: 1 setting stands on one trade beyond 10,000 % ROI, a price move more likely "
            "a bad reply than a trade: strategy1_baseline 1h 0.05 on BTC-USDT-SWAP (+20,000.00 % in "
            "one trade, 99% of the setting's gains).") in said
    assert json.loads((tmp_path / "v.json").read_text())["implausible"] == [
        {"setting": "strategy1_baseline 1h 0.05", "instrument": "BTC-USDT-SWAP", "roi_sum_pct": 20000,
         "share_of_gains": 20000 / 20300}]
    status, _, err = run("--ingest", *paths, "--store", str(tmp_path / "store"))
    assert (status, err) == (0, "")
    status, out, err = run("--store", str(tmp_path / "store"), "-o", str(tmp_path / "s.html"),
                           "--stats-json", str(tmp_path / "s.json"))
    assert (status, err) == (0, "")
    assert (tmp_path / "s.json").read_text() == (tmp_path / "v.json").read_text()


def test_sums_beyond_what_128_bits_hold_are_refused_not_rounded(tmp_path, write):
    # Two rows near 2**55 % each: one alone is summed exactly, two overflow.
    big = 2.0**55 - 2.0**3
    path = write("sweep.jsonl", [row(trades=1, wins=1, roi=big),
                                 row(inst="ETH-USDT-SWAP", trades=1, wins=1, roi=big)])
    status, _, err = run("-o", str(tmp_path / "r.html"), path)
    assert status == 1
    assert err.startswith("report: the chosen lines' ROIs add up to more than 128 bits hold exactly")
    assert err.count("\n") == 1 and not (tmp_path / "r.html").exists()
