"""The report's figures against hand-computed ones, on a small sweep with two
runs told by their stamps (loose files), two shards in the first run, an
instrument listed twice and failed downloads.

ROI values are quarters and halves so that every sum is exact and the
expected means can be written down."""

import datetime
import io
import math
import re

import numpy as np
import pandas as pd
import pytest
from fixtures import row, trade

from sweep_report import board, cli, file_lines, model, reading, runs

A0 = "2026-03-01T06:00:00Z"
A1 = "2026-03-01T06:00:40Z"  # the second shard of run A started 40 s later
B = "2026-03-02T06:00:00+02:00"  # a day later, written in another zone

K1 = dict(strategy="strategy1_baseline", interval="1h", threshold=0.3)
K2 = dict(strategy="strategy2_baseline", interval="15m", threshold=0.05)
RATE_LIMITED = "okx code=50011 msg=Too Many Requests"


@pytest.fixture
def sweep(write):
    shard0 = write("a/shard0.jsonl", [
        row(inst="BTC-USDT-SWAP", **K1, trades=2, wins=1, roi=4.75, run_at=A0),
        # BTC listed twice by the exchange: the repeat must not count again.
        row(inst="BTC-USDT-SWAP", **K1, trades=9, wins=9, roi=99, dd=5, run_at=A0),
        row(inst="ETH-USDT-SWAP", **K1, trades=3, wins=0, roi=-30, run_at=A0),
        row(inst="SOL-USDT-SWAP", interval="1h", error=RATE_LIMITED, run_at=A0),
        row(inst="BTC-USDT-SWAP", **K2, trades=1, wins=1, roi=14.75, run_at=A0),
    ])
    shard1 = write("a/shard1.jsonl", [
        # Negative zero is a loss and not a positive row.
        row(inst="XRP-USDT-SWAP", **K1, trades=1, wins=0, roi=-0.0, run_at=A1, host="node2"),
        row(inst="DOGE-USDT-SWAP", interval="2h", error=RATE_LIMITED, run_at=A1, host="node2"),
        # A failed download whose error had no text: no "error" member.
        row(inst="DOGE-USDT-SWAP", interval="1h", strategy="", threshold=0, run_at=A1, host="node2"),
    ])
    later = write("b/sweep.jsonl", [
        row(inst="BTC-USDT-SWAP", **K1, trades=4, wins=3, roi=12.5, dd=2.25, run_at=B),
        row(inst="ETH-USDT-SWAP", **K1, run_at=B),
        row(inst="BTC-USDT-SWAP", **K2, trades=2, wins=0, roi=-20, run_at=B),
        row(inst="ETH-USDT-SWAP", interval="15m", error="http 503 Service Unavailable", run_at=B),
    ])
    trades = write("a/trades0.jsonl", [
        trade(inst="BTC-USDT-SWAP", **K1, roi=14.75, reason="tp_full", entry=40, run_at=A0),
        trade(inst="BTC-USDT-SWAP", **K1, roi=-10, entry=50, run_at=A0),
        trade(inst="BTC-USDT-SWAP", **K1, roi=14.75, reason="tp_full", entry=40, run_at=A0),
        trade(inst="BTC-USDT-SWAP", **K1, roi=-10, entry=50, run_at=A0),
    ])
    return reading.read_files([shard0, shard1, later, trades])


def aggregate(data, which="all"):
    return file_lines.aggregate(data, runs.select(data, which))


def figures(board_frame, key):
    line = board_frame[(board_frame["strategy"] == key["strategy"])
                       & (board_frame["interval"] == key["interval"])
                       & (board_frame["threshold"] == key["threshold"])]
    assert len(line) == 1
    return line.iloc[0].to_dict()


EXPECTED_ALL = {
    # rows: BTC, ETH, XRP of run A (the BTC repeat left out), BTC, ETH of run B.
    "K1": dict(rank=1, rows=5, instruments=3, runs=2, trades=10, wins=4, losses=6, win_rate=0.4,
               mean_realized_roi_pct=(4.75 - 30 + 12.5) / 5, median_realized_roi_pct=0.0,
               positive_share=2 / 5, mean_max_drawdown_pct=2.25 / 5, traded_share=4 / 5,
               mean_roi_per_day_pct=(4.75 - 30 + 12.5) / 5 / 12.5),
    "K2": dict(rank=2, rows=2, instruments=1, runs=2, trades=3, wins=1, losses=2, win_rate=1 / 3,
               mean_realized_roi_pct=-2.625, median_realized_roi_pct=-2.625,
               positive_share=0.5, mean_max_drawdown_pct=0.0, traded_share=1.0,
               mean_roi_per_day_pct=-2.625 / 3.125),
}
EXPECTED_LATEST = {
    "K1": dict(rank=1, rows=2, instruments=2, runs=1, trades=4, wins=3, losses=1, win_rate=0.75,
               mean_realized_roi_pct=6.25, median_realized_roi_pct=6.25,
               positive_share=0.5, mean_max_drawdown_pct=1.125, traded_share=0.5,
               mean_roi_per_day_pct=6.25 / 12.5),
    "K2": dict(rank=2, rows=1, instruments=1, runs=1, trades=2, wins=0, losses=2, win_rate=0.0,
               mean_realized_roi_pct=-20.0, median_realized_roi_pct=-20.0,
               positive_share=0.0, mean_max_drawdown_pct=0.0, traded_share=1.0,
               mean_roi_per_day_pct=-20 / 3.125),
}


@pytest.mark.parametrize("which, expected", [
    ("all", EXPECTED_ALL),
    ("latest", EXPECTED_LATEST),
    ("2026-03-02T04:00:00Z", EXPECTED_LATEST),  # run B's stamp, in UTC
])
def test_leaderboard_figures(sweep, which, expected):
    leaders = board.leaderboard(aggregate(sweep, which))
    assert list(leaders.columns) == board.BOARD_COLUMNS
    assert len(leaders) == 2
    for name, key in (("K1", K1), ("K2", K2)):
        line = figures(leaders, key)
        low, high = line.pop("roi_ci_low_pct"), line.pop("roi_ci_high_pct")
        # Too few instruments for the chance test: nothing beats chance and
        # there is no simultaneous interval.
        assert not line.pop("beats_chance")
        assert line.pop("costs") == "before costs"
        assert np.isnan(line.pop("simultaneous_ci_low_pct"))
        assert np.isnan(line.pop("simultaneous_ci_high_pct"))
        # Run A's trades hold no close at the end of the window; run B has no trade file.
        ended = 0.0 if which == "all" else math.nan
        assert line == pytest.approx({**key, **expected[name], "threshold_high": key["threshold"],
                                      "same_as_threshold": key["threshold"],
                                      "window_end_share": ended, "window_end_roi_pct": ended},
                                     nan_ok=True)
        # The interval is resampled; it lies between the instruments' extremes.
        assert low <= line["mean_realized_roi_pct"] <= high


def test_overview_counts(sweep):
    view = aggregate(sweep).overview
    assert view.runs == [A0, B]
    assert (view.hosts, view.shards, view.instruments, view.combinations) == (2, 3, 5, 2)
    assert (view.rows, view.duplicates, view.failed, view.failed_instruments) == (7, 1, 4, 3)
    assert view.trades == 2  # the four trade lines hold each trade twice

    first = aggregate(sweep, A1).overview
    assert first.runs == [A0] and first.all_runs == [A0, B]
    assert (first.hosts, first.shards, first.rows, first.duplicates, first.failed) == (2, 2, 4, 1, 3)


def test_failures_are_grouped_by_text(sweep):
    groups = aggregate(sweep).failures
    assert [(g.text, g.count, g.instruments, g.intervals) for g in groups] == [
        (RATE_LIMITED, 2, 2, ["1h", "2h"]),
        (model.NO_TEXT, 1, 1, ["1h"]),
        ("http 503 Service Unavailable", 1, 1, ["15m"]),
    ]
    assert groups[0].examples == [f"SOL-USDT-SWAP 1h at {A0}", f"DOGE-USDT-SWAP 2h at {A1}"]


def test_best_combination_per_instrument(sweep):
    agg = aggregate(sweep)
    leaders = board.leaderboard(agg)
    # With a minimum of 3 trades, XRP's single trade does not make a best.
    assert board.best_per_instrument(agg, leaders, min_trades=3)["inst_id"].tolist() == [
        "BTC-USDT-SWAP", "ETH-USDT-SWAP"]
    best = board.best_per_instrument(agg, leaders, min_trades=1)
    assert best[["inst_id", "strategy", "interval", "threshold", "rows", "trades"]].values.tolist() == [
        ["BTC-USDT-SWAP", "strategy1_baseline", "1h", 0.3, 2, 6],
        ["XRP-USDT-SWAP", "strategy1_baseline", "1h", 0.3, 1, 1],
        ["ETH-USDT-SWAP", "strategy1_baseline", "1h", 0.3, 2, 3],
    ]
    assert best["mean_realized_roi_pct"].tolist() == [8.625, 0.0, -15.0]


def test_ties_for_best_go_to_the_better_ranked_combination(write):
    # Thresholds of 0.1 and below accept the same entries, so ties are common.
    data = reading.read_files([write("s.jsonl", [
        row(inst="BTC-USDT-SWAP", threshold=0.05, roi=5, trades=1, wins=1),
        row(inst="BTC-USDT-SWAP", threshold=0.1, roi=5, trades=1, wins=1),
        row(inst="ETH-USDT-SWAP", threshold=0.05, roi=-1, trades=1),
        row(inst="ETH-USDT-SWAP", threshold=0.1, roi=1, trades=1, wins=1),
    ])])
    agg = aggregate(data)
    leaders = board.leaderboard(agg)
    assert leaders["threshold"].tolist() == [0.1, 0.05]
    best = board.best_per_instrument(agg, leaders, min_trades=1)
    assert best[["inst_id", "threshold"]].values.tolist() == [["BTC-USDT-SWAP", 0.1],
                                                              ["ETH-USDT-SWAP", 0.1]]


def test_stability_follows_the_top_combinations_run_by_run(sweep):
    agg = aggregate(sweep)
    table = board.stability(agg, board.leaderboard(agg), top=2)
    assert list(table.index) == [A0, B]
    assert table.to_dict("list") == {
        ("strategy1_baseline", "1h", 0.3): [(4.75 - 30 - 0.0) / 3, 6.25],
        ("strategy2_baseline", "15m", 0.05): [14.75, -20.0],
    }
    latest = aggregate(sweep, "latest")
    assert board.stability(latest, board.leaderboard(latest)) is None


def test_trade_facts_count_each_trade_once(sweep):
    facts = aggregate(sweep).trades
    assert facts.count == 2
    assert facts.exit_reasons.to_dict("index") == {"1h": {"stop_loss": 1, "tp_full": 1}}
    assert sum(facts.roi_counts["strategy1_baseline"]) == 2
    # Three 1h bars are three hours.
    counts, edges = facts.hold_counts["strategy1_baseline"], facts.hold_edges
    assert sum(counts) == 2
    assert [c for c, a, b in zip(counts, edges, edges[1:]) if a <= 3 <= b] == [2]
    assert sum(map(sum, facts.mfe_mae)) == 2
    assert aggregate(sweep, "latest").trades is None


def test_heatmaps_put_bar_sizes_by_duration_and_thresholds_ascending(write):
    data = reading.read_files([write("s.jsonl", [
        row(interval=i, threshold=t, roi=r, trades=1)
        for i, t, r in [("2h", 0.3, 1), ("15m", 0.05, 2), ("1h", 0.3, 3), ("15m", 0.3, 4)]])])
    (heat,) = board.heatmaps(board.leaderboard(aggregate(data)))
    assert (heat.intervals, heat.thresholds, heat.labels) == (
        ["15m", "1h", "2h"], [[0.05], [0.3]], ["0.05", "0.3"])
    assert heat.mean_roi == [[2.0, 4.0], [None, 3.0], [None, 1.0]]
    assert heat.trades == [[1.0, 1.0], [None, 1.0], [None, 1.0]]


# Rows per (bar size, threshold): thresholds 0.05, 0.1, 0.15 give the same
# ROI at 1h; at 2h only 0.05 and 0.1 do.
SAME_ROWS = [("1h", 0.05, 2), ("1h", 0.1, 2), ("1h", 0.15, 2), ("1h", 0.2, 7),
             ("2h", 0.05, 1), ("2h", 0.1, 1), ("2h", 0.15, 3), ("2h", 0.2, 3)]


def test_identical_thresholds_keep_their_lines_and_name_their_groups_first(write):
    data = reading.read_files([write("s.jsonl", [
        row(interval=i, threshold=t, roi=r, trades=1, wins=1) for i, t, r in SAME_ROWS])])
    lines = board.leaderboard(aggregate(data))
    assert len(lines) == len(SAME_ROWS)
    table = {(b.interval, b.threshold): (b.rank, b.same_as_threshold, b.threshold_high)
             for b in lines.itertuples(index=False)}
    assert table == {
        ("1h", 0.2): (1, 0.2, 0.2),
        ("2h", 0.15): (2, 0.15, 0.2), ("2h", 0.2): (2, 0.15, 0.2),
        ("1h", 0.05): (3, 0.05, 0.15), ("1h", 0.1): (3, 0.05, 0.15), ("1h", 0.15): (3, 0.05, 0.15),
        ("2h", 0.05): (4, 0.05, 0.1), ("2h", 0.1): (4, 0.05, 0.1)}
    shown = board.merged(lines)
    assert [(b.interval, b.threshold, b.threshold_high) for b in shown.itertuples(index=False)] == [
        ("1h", 0.2, 0.2), ("2h", 0.15, 0.2), ("1h", 0.05, 0.15), ("2h", 0.05, 0.1)]
    # A heatmap column stands for the thresholds identical at every bar size.
    (heat,) = board.heatmaps(lines)
    assert (heat.thresholds, heat.labels) == ([[0.05, 0.1], [0.15], [0.2]], ["0.05-0.1", "0.15", "0.2"])
    assert heat.mean_roi == [[2.0, 2.0, 7.0], [1.0, 3.0, 3.0]]


def test_the_csv_has_a_line_per_setting(write, tmp_path):
    path = write("s.jsonl", [row(interval=i, threshold=t, roi=r, trades=1, wins=1)
                             for i, t, r in SAME_ROWS])
    table = tmp_path / "board.csv"
    assert cli.main(["-o", str(tmp_path / "r.html"), "--csv", str(table), path],
                    out=io.StringIO()) == 0
    written = pd.read_csv(table)
    assert len(written) == len(SAME_ROWS)
    one = written[(written["interval"] == "1h") & (written["threshold"] == 0.1)].iloc[0]
    assert (one["same_as_threshold"], one["mean_realized_roi_pct"]) == (0.05, 2.0)


@pytest.mark.parametrize("given, gap, expected", [
    # shards a few seconds or minutes apart are one run, also in a chain
    ([A0, A1], 30, {A0: A0, A1: A0}),
    (["2026-03-01T06:00:00Z", "2026-03-01T06:25:00Z", "2026-03-01T06:50:00Z"], 30,
     {"2026-03-01T06:00:00Z": "2026-03-01T06:00:00Z", "2026-03-01T06:25:00Z": "2026-03-01T06:00:00Z",
      "2026-03-01T06:50:00Z": "2026-03-01T06:00:00Z"}),
    (["2026-03-01T06:31:00Z", A0], 30, {A0: A0, "2026-03-01T06:31:00Z": "2026-03-01T06:31:00Z"}),
    # ordered by instant, not by text
    (["2026-03-01T07:50:00+02:00", A0], 30, {A0: "2026-03-01T07:50:00+02:00",
                                             "2026-03-01T07:50:00+02:00": "2026-03-01T07:50:00+02:00"}),
    # no gap: every stamp its own run, the same instant still one
    ([A0, A1, "2026-03-01T08:00:00+02:00"], 0, {A0: A0, "2026-03-01T08:00:00+02:00": A0, A1: A1}),
])
def test_run_stamps_are_grouped_into_runs(given, gap, expected):
    mapping, labels = runs.group_stamps(given, datetime.timedelta(minutes=gap))
    assert mapping == expected
    assert labels == sorted(set(expected.values()), key=lambda s: datetime.datetime.fromisoformat(s))


def test_an_unknown_run_is_refused_with_the_runs_found(sweep):
    expected = re.escape(f'no run "2026-01-01T00:00:00Z" in the inputs; runs found: {A0}, {B}')
    with pytest.raises(runs.SelectionError, match=expected):
        runs.select(sweep, "2026-01-01T00:00:00Z")


@pytest.mark.parametrize("values", [
    [2.0**29, 0.01, -(2.0**29)],  # added in order, the 0.01 is lost
    [0.1, 0.2, 0.3],  # added in order, 0.6000000000000001
    [-0.0, 2.0**-20, 1e9, -1e9 + 0.25],
])
def test_sums_are_exact_and_independent_of_order(write, values):
    lines = [row(inst=f"I{n}-USDT-SWAP", trades=1, wins=int(v > 0), roi=v, dd=abs(v))
             for n, v in enumerate(values)]
    for order in (lines, lines[::-1]):
        agg = aggregate(reading.read_files([write("s.jsonl", order)]))
        assert agg.settings["roi_sum"].tolist() == [math.fsum(values)]
        assert agg.settings["dd_sum"].tolist() == [math.fsum(abs(v) for v in values)]
        assert sorted(agg.by_instrument["roi_sum"].tolist()) == sorted(values)


def test_latest_is_the_latest_run_with_result_lines(write):
    data = reading.read_files([
        write("sweep.jsonl", [row(run_at=A0)]),
        write("stray-trades.jsonl", [trade(run_at="2026-05-01T00:00:00Z")]),
    ])
    selection = runs.select(data, "latest")
    assert selection.runs == [A0]
    assert selection.all_runs == [A0, "2026-05-01T00:00:00Z"]


def test_a_setting_without_a_trade_ranks_after_every_loss_and_leaves_its_cell_blank(write):
    data = reading.read_files([write("s.jsonl", [
        row(inst=inst, interval="1h", threshold=threshold, roi=roi, trades=trades, wins=wins)
        for inst in ("BTC-USDT-SWAP", "ETH-USDT-SWAP")
        for threshold, roi, trades, wins in ((0.05, -5, 1, 0), (0.1, 0, 0, 0), (0.15, 2.5, 1, 1))
    ])])
    agg = aggregate(data)
    lines = board.leaderboard(agg)
    # A mean of 0 from no trade is no result: after the loss of -5.
    assert lines[["threshold", "trades", "rank"]].values.tolist() == [
        [0.15, 2, 1], [0.05, 2, 2], [0.1, 0, 3]]
    (heat,) = board.heatmaps(lines)
    assert heat.labels == ["0.05", "0.1", "0.15"]
    assert heat.mean_roi == [[-5.0, None, 2.5]]
    assert heat.trades == [[2.0, 0.0, 2.0]]


def test_best_per_instrument_gives_the_threshold_range_of_its_line(write):
    # 0.05 to 0.15 have identical rows, so the leaderboard shows them as one.
    data = reading.read_files([write("s.jsonl", [
        row(inst=inst, interval="1h", threshold=threshold, roi=roi, trades=1, wins=int(roi > 0))
        for inst, roi in (("BTC-USDT-SWAP", 5), ("ETH-USDT-SWAP", -1))
        for threshold in (0.05, 0.1, 0.15)
    ] + [row(inst="SOL-USDT-SWAP", interval="1h", threshold=threshold, trades=0)
         for threshold in (0.05, 0.1, 0.15)])])
    agg = aggregate(data)
    leaders = board.merged(board.leaderboard(agg))
    best = board.best_per_instrument(agg, leaders, min_trades=1)
    assert best[["inst_id", "threshold", "threshold_high"]].values.tolist() == [
        ["BTC-USDT-SWAP", 0.05, 0.15], ["ETH-USDT-SWAP", 0.05, 0.15]]
    assert board.without_best(agg, best) == ["SOL-USDT-SWAP"]
