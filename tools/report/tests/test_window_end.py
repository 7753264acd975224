"""Trades closed at the end of the window, on the candle still forming: how
much of each mean they bring, the mark on lines they carry, and every figure
without them (--closed-only), over files and over the store alike."""

import io

import pandas as pd
import pytest
from fixtures import row, trade

from sweep_report import cli, ingest

CARRIED = dict(threshold=0.3)  # its mean is mostly one window-end close
HELD = dict(threshold=0.4)  # a window-end close brings a small part

ROWS = [
    row(**CARRIED, trades=2, wins=1, roi=5, dd=7),
    row(inst="ETH-USDT-SWAP", **CARRIED),
    row(**HELD, trades=2, wins=2, roi=5),
    row(inst="ETH-USDT-SWAP", **HELD, trades=1, wins=0, roi=-10),
]
TRADES = [
    trade(**CARRIED, roi=-1, reason="stop_loss", entry=40),
    trade(**CARRIED, roi=6, reason="end_of_window", entry=50),
    trade(**HELD, roi=4, reason="tp_full", entry=40),
    trade(**HELD, roi=1, reason="end_of_window", entry=50),
    trade(inst="ETH-USDT-SWAP", **HELD, roi=-10, reason="stop_loss", entry=45),
]

# (threshold, trades, wins, mean ROI, share of window-end closes, their part of the mean)
ALL = {0.3: (2, 1, 2.5, 0.5, 3.0), 0.4: (3, 2, -2.5, 1 / 3, 0.5)}
# Without them: 0.3 keeps its loss of -1, 0.4 its +4 and -10.
CLOSED = {0.3: (1, 0, -0.5, 0.0, 0.0), 0.4: (2, 1, -3.0, 0.0, 0.0)}


def report(tmp_path, sources, *argv):
    """The report's board, text and page, before costs (the figures above are)."""
    board = tmp_path / "board.csv"
    out, err = io.StringIO(), io.StringIO()
    status = cli.main(["-o", str(tmp_path / "r.html"), "--csv", str(board), "--gross", *argv, *sources],
                      out=out, err=err)
    assert (status, err.getvalue()) == (0, "")
    return pd.read_csv(board), " ".join(out.getvalue().split()), (tmp_path / "r.html").read_text()


@pytest.fixture(params=["files", "store"])
def sources(request, write, tmp_path):
    paths = [write("s.jsonl", ROWS), write("t.jsonl", TRADES)]
    if request.param == "files":
        return paths
    directory = str(tmp_path / "store")
    ingest.ingest(paths, directory)
    return ["--store", directory]


@pytest.mark.parametrize("argv, expected", [([], ALL), (["--closed-only"], CLOSED)])
def test_window_end_closes_are_measured_and_can_be_left_out(tmp_path, sources, argv, expected):
    board, printed, page = report(tmp_path, sources, *argv)
    for threshold, (trades, wins, mean, share, part) in expected.items():
        line = board[board["threshold"] == threshold].iloc[0]
        assert (line["trades"], line["wins"]) == (trades, wins)
        assert line["mean_realized_roi_pct"] == pytest.approx(mean)
        assert line["window_end_share"] == pytest.approx(share, abs=1e-4)
        assert line["window_end_roi_pct"] == pytest.approx(part)
    if argv:
        assert "left out of every figure (--closed-only)" in printed
        assert " *" not in printed
    else:
        # 3.0 of the mean of 2.5 comes from the window-end close: marked;
        # 0.5 of -2.5 is not.
        assert "2.50 *" in printed and "-2.50 *" not in printed
        assert "* more than half of the mean comes from trades closed at the end of the window" in printed
        assert "2.50 *</td>" in page


def test_without_trade_files_the_report_cannot_tell(write, tmp_path):
    board, printed, page = report(tmp_path, [write("s.jsonl", ROWS)])
    assert board["window_end_share"].isna().all() and board["window_end_roi_pct"].isna().all()
    assert "Without the trade files the report cannot tell how much of each mean" in printed
    assert "Without the trade files the report cannot tell" in page


def test_closed_only_without_trade_files_is_refused(write, tmp_path):
    err = io.StringIO()
    status = cli.main(["-o", str(tmp_path / "r.html"), "--closed-only", write("s.jsonl", ROWS)],
                      out=io.StringIO(), err=err)
    assert status == 1
    assert err.getvalue() == ("report: --closed-only leaves out the trades closed at the end of the "
                              "window, which needs the trade files (trades-*.jsonl) of the runs "
                              "covered\n")
    assert not (tmp_path / "r.html").exists()
