"""Inputs the sweep cannot have written, refused with file and line by the
report over files and by ingest alike (ingest then adds nothing), never with
a traceback or a hang."""

import io
import os
import signal

import pytest
from fixtures import GOLDEN, compact, row, trade

from sweep_report import checks, cli, grid, ingest, reading


def with_metrics(**metrics):
    line = row(trades=2, wins=1)
    line["metrics"].update(metrics)
    return line


def changed(line, **members):
    line.update(members)
    return line


def duplicated(line, name, value):
    """The line's text with `name` given a second time, last."""
    text = compact(line)
    return text[:-1] + f',"{name}":{value}}}'


# name -> (line, what the refusal says after "path:2: ").
LINES = {
    "threshold off the grid": (row(threshold=0.33), '"threshold" 0.33 is not one of the sweep\'s thresholds'),
    "unknown strategy": (row(strategy="strategy3_baseline"),
                         '"strategy" "strategy3_baseline" is not one of the sweep\'s strategies'),
    "bar size off the grid": (row(interval="1d"), '"interval" "1d" is not one of the sweep\'s bar sizes'),
    "bar size that is no bar size": (row(interval="soon"), '"interval" "soon" is not a bar size'),
    "wins above trades": (with_metrics(trades=2, wins=3, losses=0),
                          '"wins" 3 and "losses" 0 do not add up to "trades" 2'),
    "losses above trades": (with_metrics(trades=2, wins=0, losses=3, win_rate=0),
                            '"wins" 0 and "losses" 3 do not add up to "trades" 2'),
    "negative trades": (with_metrics(trades=-1, wins=0, losses=-1), '"trades" -1 is negative'),
    "negative wins": (with_metrics(trades=0, wins=-1, losses=1), '"wins" -1 is negative'),
    "a win rate that is not wins over trades": (with_metrics(win_rate=0.75),
                                                '"win_rate" 0.75 is not "wins" over "trades"'),
    "a win rate rounded half to even": (with_metrics(trades=32, wins=1, losses=31, win_rate=0.0312),
                                        "to four decimals (0.0313)"),
    "a win rate in percent": (with_metrics(win_rate=50), '"win_rate" 50 is not'),
    "too few candles": (changed(row(), candles=79), '"candles" 79 is outside 80-'),
    "more candles than a reply holds": (changed(row(), candles=grid.MAX_CANDLES + 1),
                                        f'"candles" {grid.MAX_CANDLES + 1} is outside 80-'),
    "negative candles": (changed(row(), candles=-5), '"candles" -5 is outside'),
    "ROI without a trade": (row(roi=4.5), "a row without trades has a non-zero ROI"),
    "negative drawdown": (row(trades=1, wins=1, roi=3, dd=-1), '"max_drawdown_pct" -1 is negative'),
    "a failed download with a setting": (
        changed(row(error="http 503"), strategy="strategy1_baseline"),
        'a failed download\'s line (with "error" or an empty "strategy") must have'),
    "a failed download with candles": (changed(row(error="http 503"), candles=300),
                                       "a failed download's line"),
    "an empty error": (row(error=""), '"error" is empty'),
    "no strategy, a threshold and candles": (changed(row(), strategy=""), "a failed download's line"),
    "error of the wrong type": (changed(row(error="x"), error=5), '"error" must be a optional string'),
    "strategy an object": (changed(row(), strategy={"name": "strategy1_baseline"}),
                           '"strategy" must be a string, not a object'),
    "strategy an array": (changed(row(), strategy=["strategy1_baseline"]), '"strategy" must be a string'),
    "threshold a text": (changed(row(), threshold="0.1"), '"threshold" must be a number, not a string'),
    "candles a fraction": (changed(row(), candles=300.5), '"candles" must be a integer, not a number'),
    "trades a boolean": (with_metrics(trades=True), '"trades" must be a integer, not a boolean'),
    "metrics a text": (changed(row(), metrics="none"), '"metrics" must be an object'),
    "a member named twice": (duplicated(row(), "strategy", '"strategy2_baseline"'),
                             '"strategy" is given twice in one object'),
    "a metric named twice": (compact(row())[:-2] + ',"wins":0}}', '"wins" is given twice'),
    "a name twice, spaced": (compact(row())[:-1] + ' , "host" : "x"}', '"host" is given twice'),
    "not JSON": ("<html>", "not a JSON line"),
    "a JSON array": ("[1, 2]", "a JSON list where a result or trade object was expected"),
    "nested past any depth": ("[" * 60000, "not a JSON line"),
    "names given twice, one nested 990 deep": (
        compact(row())[:-1] + ',"host":"a\\":b","strategy":' + '{"a":' * 990 + "1" + "}" * 990 + "}",
        '"strategy" must be a string, not a object'),
    "a trade off the grid": (changed(trade(), threshold=0.33), '"threshold" 0.33 is not one of'),
    "a trade that exits before it enters": (changed(trade(), exit_time=1717000000000),
                                            "the trade exits (\"exit_time\" 1717000000000) before it enters"),
    "a trade that exits on its entry bar": (changed(trade(), exit_index=40, hold_bars=0),
                                            '"exit_index" 40 is not after "entry_index" 40'),
    "a trade past any window": (changed(trade(entry=grid.MAX_CANDLES - 2, hold=5)),
                                f"lies outside the {grid.MAX_CANDLES:,} candles a download can give"),
    "hold bars that do not add up": (changed(trade(), hold_bars=9), '"hold_bars" 9 is not'),
    "an unknown side": (changed(trade(), side="FLAT"), '"side" "FLAT" is neither LONG nor SHORT'),
    "the other strategy's side": (changed(trade(), side="SHORT"),
                                  '"side" "SHORT" is not the side strategy1_baseline trades (LONG)'),
    "an unknown exit reason": (trade(reason="liquidated"), '"exit_reason" "liquidated" is not one of'),
    "a negative entry price": (changed(trade(), entry_price=-100),
                               'a negative price ("entry_price" -100, "exit_price" 98)'),
    "a negative exit price": (changed(trade(), exit_price=-0.5),
                              'a negative price ("entry_price" 100, "exit_price" -0.5)'),
    "four take-profit hits": (changed(trade(), tp_hits=4), '"tp_hits" 4 is outside 0-3'),
    "negative take-profit hits": (changed(trade(), tp_hits=-1), '"tp_hits" -1 is outside 0-3'),
    "a full take-profit short of its levels": (changed(trade(reason="tp_full"), tp_hits=2),
                                               '"exit_reason" "tp_full" with "tp_hits" 2'),
    "a trade member named twice": (duplicated(trade(), "side", '"LONG"'), '"side" is given twice'),
    "a trade's time a text": (changed(trade(), entry_time="1717000000000"),
                              '"entry_time" must be a integer, not a string'),
}


def hostile_file(write, line):
    return write("hostile.jsonl", [row(inst="ADA-USDT-SWAP"), line])


@pytest.fixture(autouse=True)
def no_hang():
    """A read that blocks fails the test instead of hanging it."""

    def stop(*_):
        raise TimeoutError("the read blocked")
    previous = signal.signal(signal.SIGALRM, stop)
    signal.alarm(60)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, previous)


def report(tmp_path, *paths):
    err = io.StringIO()
    status = cli.main(["-o", str(tmp_path / "r.html"), *paths], out=io.StringIO(), err=err)
    return status, err.getvalue()


@pytest.mark.parametrize("line, message", LINES.values(), ids=LINES.keys())
def test_the_report_refuses_a_line_the_sweep_cannot_write(write, tmp_path, line, message):
    path = hostile_file(write, line)
    status, err = report(tmp_path, path)
    assert status == 1
    assert err.startswith(f"report: {path}:2: ")
    assert message in err
    assert "Traceback" not in err and not (tmp_path / "r.html").exists()


def snapshot(directory):
    found = {}
    for folder, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, directory)] = f.read()
    return found


@pytest.fixture
def filled_store(write, tmp_path):
    directory = str(tmp_path / "store")
    ingest.ingest([write("held.jsonl", [row(inst="BTC-USDT-SWAP"), trade()])], directory)
    return directory


def ingest_refusal(paths, directory):
    before = snapshot(directory)
    out, err = io.StringIO(), io.StringIO()
    status = ingest.run(paths, directory, out, err)
    assert (status, out.getvalue()) == (1, "")
    assert err.getvalue().endswith(f"; nothing added to {directory}\n")
    assert snapshot(directory) == before
    return err.getvalue()


@pytest.mark.parametrize("line, message", LINES.values(), ids=LINES.keys())
def test_ingest_refuses_a_line_the_sweep_cannot_write(write, filled_store, line, message):
    path = hostile_file(write, line)
    err = ingest_refusal([path], filled_store)
    assert err.startswith(f"report: {path}:2: ")
    assert message in err


def test_lines_the_sweep_can_write_pass(write, tmp_path):
    """The edges of what the program writes: a win rate rounded half away
    from zero, 80 and 300 candles, a trade closed on the window's last bar
    with every take-profit level hit, a failed download."""
    path = write("edges.jsonl", [
        with_metrics(trades=32, wins=1, losses=31, win_rate=0.0313),
        with_metrics(trades=3, wins=2, losses=1, win_rate=0.6667),
        changed(row(), candles=80), changed(row(inst="ETH-USDT-SWAP"), candles=300),
        changed(trade(entry=290, hold=9, reason="tp_full"), tp_hits=3),
        changed(trade(entry=100, reason="stop_loss"), tp_hits=3),
        row(inst="SOL-USDT-SWAP", error="candles too few: 79"),
        # A failed download whose error had no text.
        changed(row(inst="XRP-USDT-SWAP"), strategy="", threshold=0, candles=0),
    ])
    data = reading.read_files([path])
    assert (len(data.results), len(data.trades)) == (6, 2)


def test_the_golden_files_pass_every_check(tmp_path):
    paths = []
    for name in ("sweep.jsonl", "trades.jsonl"):
        with open(os.path.join(GOLDEN, name)) as f:
            text = f.read().replace('"RUN_AT"', '"2026-12-15T04:43:16Z"').replace('"HOST"', '"vm"')
        (tmp_path / name).write_text(text)
        paths.append(str(tmp_path / name))
    data = reading.read_files(paths)
    assert len(data.results) > 0 and len(data.trades) > 0
    assert checks.wrong_result(data.results) is None and checks.wrong_trade(data.trades) is None


def test_the_win_rate_is_rounded_as_the_program_rounds():
    # Halves away from zero (1/32 = 0.03125), not to even as Python's round.
    assert (checks.win_rate(1, 32), round(1 / 32, 4)) == (0.0313, 0.0312)
    assert checks.win_rate(2, 3) == 0.6667 and checks.win_rate(0, 0) == 0


def fifo(tmp_path):
    path = str(tmp_path / "pipe.jsonl")
    os.mkfifo(path)
    return path


def zeros(tmp_path):
    return "/dev/zero"


def zero_link(tmp_path):
    path = str(tmp_path / "zero.jsonl")
    os.symlink("/dev/zero", path)
    return path


def fifo_in_folder(tmp_path):
    folder = tmp_path / "runs"
    folder.mkdir()
    os.mkfifo(folder / "sweep.jsonl")
    return str(folder)


def long_line(tmp_path):
    """A line longer than any the sweep can write (a sparse file of NUL
    bytes without a line end)."""
    path = tmp_path / "long.jsonl"
    with open(path, "wb") as f:
        f.truncate(reading.MAX_LINE_BYTES + 1)
    return str(path)


def long_second_line(tmp_path):
    path = tmp_path / "long2.jsonl"
    first = compact(row()) + "\n"
    path.write_text(first)
    with open(path, "ab") as f:
        f.truncate(len(first) + reading.MAX_LINE_BYTES + 1)
    return str(path)


# name -> (make the input, path the refusal names, what it says).
FILES = {
    "a FIFO": (fifo, lambda p: p + ":", "not a regular file"),
    "/dev/zero": (zeros, lambda p: "/dev/zero:", "not a regular file"),
    "a link to /dev/zero": (zero_link, lambda p: p + ":", "not a regular file"),
    "a FIFO in a folder": (fifo_in_folder, lambda p: os.path.join(p, "sweep.jsonl") + ":",
                           "not a regular file"),
    "a line longer than the sweep writes": (long_line, lambda p: p + ":1:",
                                            f"a line longer than {reading.MAX_LINE_BYTES:,} bytes"),
    "a long second line": (long_second_line, lambda p: p + ":2:", "a line longer than"),
}


@pytest.mark.parametrize("make, where, message", FILES.values(), ids=FILES.keys())
def test_the_report_refuses_what_is_not_a_file_of_lines(tmp_path, make, where, message):
    path = make(tmp_path)
    status, err = report(tmp_path, path)
    assert status == 1
    assert err.startswith(f"report: {where(path)} ") and message in err


@pytest.mark.parametrize("make, where, message", FILES.values(), ids=FILES.keys())
def test_ingest_refuses_what_is_not_a_file_of_lines(tmp_path, filled_store, make, where, message):
    path = make(tmp_path)
    err = ingest_refusal([path], filled_store)
    assert err.startswith(f"report: {where(path)} ") and message in err
