"""The report's layout as a reader sees it: the terminal leaderboard at
several widths, the width taken from COLUMNS or the terminal, the per-day
mean only where a window covers a day, and whole-number steps on count
axes."""

import fcntl
import io
import math
import os
import pty
import re
import select
import struct
import subprocess
import termios
import time

import fixtures
import numpy as np
import pandas as pd
import pytest

from sweep_report import board, cli, columns, forward, page, terminal

ALL_HEADS = [c.terminal.head for c in columns.shown("terminal")]
DROP_ORDER = columns.drop_order()


def report_lines(paths, tmp_path, monkeypatch, columns):
    monkeypatch.setenv("COLUMNS", columns)
    out, err = io.StringIO(), io.StringIO()
    argv = ["-o", str(tmp_path / "r.html"), "--csv", str(tmp_path / "b.csv"), "--top", "30"]
    assert cli.main(argv + paths, out=out, err=err) == 0
    return out.getvalue(), err.getvalue()


def board_of(text):
    """The leaderboard's lines: from its head line to the blank line."""
    lines = text.splitlines()
    first = next(n for n, line in enumerate(lines) if line.lstrip().startswith("#  "))
    return lines[first:lines.index("", first)]


# What the golden sweep's board keeps at each width: the columns left after
# dropping a prefix of DROP_ORDER.
@pytest.mark.parametrize("width, dropped", [
    (80, 9),   # the mean, its simultaneous interval and the chance test still fit
    (100, 8),  # the trades as well
    (120, 6),  # and the win rate and the own interval
    (160, 2),  # all but per day and median
    (180, 0),
])
def test_the_terminal_board_fits_the_width_dropping_columns_in_order(
        golden, tmp_path, monkeypatch, width, dropped):
    text, err = report_lines(golden, tmp_path, monkeypatch, str(width))
    assert err == ""
    table = board_of(text)
    assert len(table) == 31
    assert max(len(line) for line in table) <= width
    # Every printed line fits, save the lines naming the files written.
    assert all(len(line) <= width for line in text.splitlines()
               if not line.startswith(("report: ", "leaderboard: ")))
    heads = re.split(r"\s{2,}", table[0].strip())
    assert heads == [h for h in ALL_HEADS if h not in DROP_ORDER[:dropped]]
    # The columns are the same lines: rank 1 is the board's first line.
    assert table[1].split()[:3] == ["1", "strategy2_baseline", "15m"]


def test_a_width_below_the_kept_columns_cuts_the_lines(golden, tmp_path, monkeypatch):
    text, _ = report_lines(golden, tmp_path, monkeypatch, "40")
    table = board_of(text)
    assert max(len(line) for line in table) <= 40
    # Nothing left to drop: the first columns, then the cut.
    assert re.split(r"\s{2,}", table[0].strip()) == ["#", "strategy", "bar", "threshold"]
    assert table[1].split() == ["1", "strategy2_baseline", "15m", "0.05-0.4"]


@pytest.mark.parametrize("columns", ["", "abc", "0", "-3", "80x", "1e3", "8 0", "\u0668\u0660"])
def test_a_columns_that_is_no_width_is_refused_and_the_board_is_whole(
        golden, tmp_path, monkeypatch, columns):
    text, err = report_lines(golden, tmp_path, monkeypatch, columns)
    assert err == f"report: COLUMNS={columns!r} is not a positive whole number; ignored\n"
    heads = re.split(r"\s{2,}", board_of(text)[0].strip())
    assert heads == ALL_HEADS


def test_without_columns_a_terminal_gives_its_width_and_a_pipe_none():
    parent, child = pty.openpty()
    fcntl.ioctl(child, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 93, 0, 0))
    with os.fdopen(parent, "w") as _, os.fdopen(child, "w") as tty:
        assert cli.terminal_width(None, tty, io.StringIO()) == 93
        assert cli.terminal_width(" 120 ", tty, io.StringIO()) == 120
        # A terminal whose size was never set.
        fcntl.ioctl(child, termios.TIOCSWINSZ, struct.pack("HHHH", 0, 0, 0, 0))
        assert cli.terminal_width(None, tty, io.StringIO()) is None
    assert cli.terminal_width(None, io.StringIO(), io.StringIO()) is None


def test_report_sh_on_a_terminal_fits_its_width(golden, tmp_path):
    # A shell does not export COLUMNS: the width comes from the terminal.
    parent, child = pty.openpty()
    fcntl.ioctl(child, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 90, 0, 0))
    env = {k: v for k, v in os.environ.items() if k != "COLUMNS"}
    process = subprocess.Popen(
        [os.path.join(fixtures.ROOT, "report.sh"), "-o", str(tmp_path / "r.html"), *golden],
        stdin=subprocess.DEVNULL, stdout=child, stderr=subprocess.PIPE, env=env)
    os.close(child)
    said = b""
    deadline = time.monotonic() + 300
    try:
        while True:
            ready, _, _ = select.select([parent], [], [], max(0.0, deadline - time.monotonic()))
            assert ready, "report.sh did not finish"
            try:
                chunk = os.read(parent, 65536)
            except OSError:  # the terminal's other end closed
                break
            if not chunk:
                break
            said += chunk
        assert process.wait(timeout=60) == 0, process.stderr.read() if process.stderr else ""
    finally:
        os.close(parent)
        if process.poll() is None:
            process.kill()
            process.wait()
    text = said.decode().replace("\r\n", "\n")
    table = board_of(text)
    assert len(table) == 21
    assert max(len(line) for line in table) <= 90
    assert re.split(r"\s{2,}", table[0].strip()) == [
        h for h in ALL_HEADS if h not in DROP_ORDER[:8]]


def test_lines_without_a_trade_come_last_and_say_so(golden, tmp_path, monkeypatch):
    text, _ = report_lines(golden, tmp_path, monkeypatch, "300")
    table = board_of(text)
    heads = re.split(r"\s{2,}", table[0].strip())
    cells = [re.split(r"\s{2,}", line.strip()) for line in table[1:]]
    assert all(len(line) == len(heads) for line in cells)
    column = {head: n for n, head in enumerate(heads)}
    traded = [line[column["trades"]] != "0" for line in cells]
    # The golden sweep has both; those without a trade follow every loss.
    assert traded == sorted(traded, reverse=True) and any(traded) and not all(traded)
    for line, made in zip(cells, traded):
        figures = [line[column[h]] for h in ("mean ROI %", "own 95 % interval", "median ROI %")]
        assert (figures == ["no trade"] * 3) == (not made), line
        # Two instruments: no chance test, so no simultaneous interval at all.
        assert line[column["simultaneous 95 %"]] == line[column["chance"]] == "-"
        # A window shorter than a day has no per-day figure, trade or not.
        short = line[column["bar"]] in ("1m", "3m")
        assert line[column["per day %"]] == ("-" if short else "no trade") or made, line
    last = [float(line[column["mean ROI %"]].rstrip(" *")) for line, made in zip(cells, traded)
            if made][-1]
    assert last < 0


@pytest.mark.parametrize("interval, candles, per_day", [
    ("1m", 300, None),         # five hours
    ("1m", 1440, 6.0),         # exactly a day
    ("3m", 479, None),         # 23.95 hours
    ("5m", 300, 6.0 / (1500 / 1440)),
    ("2h", 300, 6.0 / 25),
    ("15m", 0, None),          # no candle: no window
])
def test_per_day_only_where_the_window_covers_a_day(interval, candles, per_day):
    found = board.per_day(np.array([6.0]), np.array([float(candles)]), [interval])[0]
    if per_day is None:
        assert math.isnan(found)
    else:
        assert found == pytest.approx(per_day)


def test_the_csv_and_the_terminal_leave_per_day_out_below_a_day(golden, tmp_path, monkeypatch):
    # The golden sweep has 300 candles a download: 1m and 3m windows are
    # 5 and 15 hours, 5m ones 25 hours.
    text, _ = report_lines(golden, tmp_path, monkeypatch, "200")
    lines = fixtures.read_csv(tmp_path / "b.csv")
    short = {line["mean_roi_per_day_pct"] for line in lines if line["interval"] in ("1m", "3m")}
    assert short == {""}
    assert all(line["mean_roi_per_day_pct"] != "" for line in lines
               if line["interval"] not in ("1m", "3m"))
    table = board_of(text)
    column = ALL_HEADS.index("per day %")
    for line in table[1:]:
        cells = re.split(r"\s{2,}", line.strip())
        assert (cells[column] == "-") == (cells[2] in ("1m", "3m")), line


@pytest.mark.parametrize("top, step", [
    (0, 1), (2, 1), (8, 1), (9, 2), (16, 2), (17, 5), (40, 5), (41, 10), (100, 20),
    (1000, 200), (12345, 2000),
])
def test_count_axes_step_by_whole_numbers(top, step):
    assert page.whole_step(top) == step
    assert top / step <= 8


@pytest.mark.parametrize("width, heads", [
    (None, ["run", "in: % a trade", "95 % interval", "trades", "% a day", "out: % a trade",
            "95 % interval", "trades", "% a day", "ranks of 3", "rank corr."]),
    (150, ["run", "in: % a trade", "95 % interval", "trades", "% a day", "out: % a trade",
           "95 % interval", "trades", "% a day", "ranks of 3", "rank corr."]),
    (100, ["run", "in: % a trade", "trades", "out: % a trade", "trades", "ranks of 3",
           "rank corr."]),
    (80, ["run", "in: % a trade", "trades", "out: % a trade", "trades", "rank corr."]),
])
def test_the_forward_table_fits_the_width_dropping_columns_in_order(width, heads):
    keys = pd.DataFrame({"strategy": ["strategy1_baseline"] * 3, "interval": ["1h", "2h", "4h"],
                         "threshold": [0.05, 0.1, 0.15]})
    line = forward.ForwardLine(
        run="2024-06-02T00:00:00Z", chosen=[0, 1, 2], in_sample_mean=7.77, in_sample_low=3.73,
        in_sample_high=11.82, in_sample_trades=22, in_sample_per_day=0.49,
        out_of_sample_mean=-2.22, out_of_sample_low=-5.0, out_of_sample_high=0.5,
        out_of_sample_trades=14, out_of_sample_per_day=-0.48, out_of_sample_ranks=[3, 1, 2],
        rank_correlation=-0.38, fresh=True)
    text = terminal.forward_table([line] * 2, keys, width)
    lines = text.splitlines()
    assert width is None or max(map(len, lines)) <= width
    head = next(n for n, text_line in enumerate(lines) if text_line.startswith("run "))
    assert re.split(r"  +", lines[head].strip()) == heads
    # Each run's line, then its settings, whole names however they wrap.
    settings = " ".join(lines[head + 2:head + 2 + (2 if width == 80 else 1)]).split()
    assert " ".join(settings) == ("strategy1_baseline 1h 0.05; strategy1_baseline 2h 0.1; "
                                  "strategy1_baseline 4h 0.15")
