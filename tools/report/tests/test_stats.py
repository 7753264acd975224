"""The statistics against the truth: calibration over generated sweeps whose
true means are known (fixed seeds), and costs and forward validation against
hand-computed figures."""

import html
import json

import numpy as np
import pandas as pd
import pytest
from fixtures import row, trade

from sweep_report import (
    board,
    cli,
    costs,
    engine,
    file_lines,
    forward,
    inference,
    reading,
    runs,
    stats,
    store,
    synth,
    words,
)

PLANTED = synth.setting_index("strategy2_baseline", "1h", 0.15)


def generated(seed: int, runs_: int, instruments: int, edge: dict | None = None):
    """(runs, instruments, settings) row ROIs of a generated sweep."""
    rng = np.random.default_rng(seed)
    return synth.row_rois(synth.draw(rng, (runs_, instruments)), edge)


@pytest.mark.calibration
@pytest.mark.parametrize("runs_, instruments", [(1, 40), (2, 30)])
def test_without_an_edge_each_lines_95_percent_interval_holds_zero(runs_, instruments):
    covered = []
    for seed in range(120):
        rois = generated(seed, runs_, instruments)
        analysis = stats.analyse(rois.sum(axis=0), np.full(rois.shape[1:], runs_),
                                 resamples=400, seed=seed)
        covered.append((analysis.low <= 0) & (analysis.high >= 0))
    assert 0.90 <= np.mean(covered) <= 0.98, np.mean(covered)


@pytest.mark.calibration
def test_a_planted_edge_is_found_and_chosen_forward():
    found, chosen = [], []
    for seed in range(40):
        rois = generated(1000 + seed, 4, 200, {PLANTED: 2.0})
        tested = inference.analyse(rois.sum(axis=0), np.full(rois.shape[1:], 4), draws=400,
                                   seed=seed)
        found.append(tested.chance_p < 0.05 and tested.best == PLANTED
                     and tested.beats_chance[PLANTED])
        sums, counts = rois.sum(axis=1), np.full((4, rois.shape[2]), 200.0)
        fresh = forward.FreshData(sums, counts, (rois ** 2).sum(axis=1), counts)
        for line in forward.validate(sums, counts, fresh, ["a", "b", "c", "d"], 5):
            chosen.append(PLANTED in line.chosen)
    assert np.mean(found) >= 0.9, np.mean(found)
    assert np.mean(chosen) >= 0.9, np.mean(chosen)


def test_the_bootstrap_resamples_whole_instruments():
    # Two settings always equal on an instrument: every resample keeps them equal.
    sums = np.array([[1.0, 1.0], [5.0, 5.0], [-3.0, -3.0]])
    means, resampled = stats.bootstrap_means(sums, resamples=50, seed=1)
    assert means.tolist() == [1.0, 1.0]
    assert (resampled[:, 0] == resampled[:, 1]).all()
    assert set(np.round(resampled[:, 0] * 3).astype(int)) <= set(range(-9, 16))


def test_forward_scores_the_choice_of_the_runs_before():
    # Settings 0..2 over three runs: the row ROI sums (one row per run and
    # setting) choose; the ROI sums and counts of each run's new trades score.
    rows = np.array([[3.0, 1.0, 2.0], [0.0, 5.0, 1.0], [1.0, 1.0, 1.0]])
    sums = np.array([[6.0, 1.0, 2.0], [-1.0, 8.0, 2.0], [2.0, 0.0, 1.0]])
    trades = np.array([[2.0, 1.0, 1.0], [1.0, 2.0, 1.0], [1.0, 1.0, 1.0]])
    squares = np.array([[20.0, 1.0, 4.0], [1.0, 40.0, 4.0], [4.0, 0.0, 1.0]])
    days = np.full((3, 3), 0.5)
    lines = forward.validate(rows, np.ones((3, 3)), forward.FreshData(sums, trades, squares, days),
                             ["r1", "r2", "r3"], 2)
    figures = [(x.run, x.chosen, x.in_sample_mean, x.in_sample_trades, x.in_sample_per_day,
                x.out_of_sample_mean, x.out_of_sample_trades, x.out_of_sample_per_day,
                x.out_of_sample_ranks) for x in lines]
    assert figures == [
        # Chosen before r2: 0, 2 (rows 3, 2); their new trades, 8 over 3, in 1 day.
        ("r2", [0, 2], 8 / 3, 3, 8.0, 1 / 2, 2, 1.0, [3, 2]),
        # Tie at 1.5 between settings 0 and 2: the lower column.
        ("r3", [1, 0], 14 / 6, 6, 14 / 2, 1.0, 2, 2.0, [3, 1])]
    # By mean a trade, before r2 the order was 0, 2, 1; on r2 (-1, 4, 2) it is 1, 2, 0.
    assert lines[0].rank_correlation == pytest.approx(-1.0)
    # Three trades are too few for an interval.
    assert np.isnan([lines[0].in_sample_low, lines[0].in_sample_high]).all()


@pytest.mark.parametrize("values", [[1.0] * 9 + [11.0], [-10.0, 14.95] * 10, [14.95] * 12])
def test_the_forward_interval_is_the_normal_one_of_the_trades(values):
    low, high = forward.interval(sum(values), sum(v * v for v in values), len(values))
    spread = forward.Z95 * np.std(values, ddof=1) / np.sqrt(len(values))
    assert (low, high) == pytest.approx((np.mean(values) - spread, np.mean(values) + spread))
    few = values[:forward.MIN_INTERVAL_TRADES - 1]
    assert np.isnan(forward.interval(sum(few), sum(v * v for v in few), len(few))).all()


def test_forward_chooses_settings_with_identical_history_once():
    # Settings 0 and 1 (two thresholds that took the same entries) match run by
    # run before r3; setting 2 is third best but a choice of its own.
    sums = np.array([[3.0, 3.0, 1.0, 0.0], [2.0, 2.0, 1.0, -1.0], [0.0, 0.0, 0.0, 0.0]])
    ones = np.ones((3, 4))
    lines = forward.validate(sums, ones, forward.FreshData(sums, ones, sums ** 2, ones),
                             ["r1", "r2", "r3"], 2)
    assert [x.chosen for x in lines] == [[0, 2], [0, 2]]


def generated_fresh(rng: np.random.Generator, runs_: int, instruments: int,
                    edge: float) -> forward.FreshData:
    """Every run's new trades, generated: per run and setting the ROI sum,
    count and sum of squares of the trades of `instruments` instruments;
    `edge` points added to every trade of the planted setting."""
    trades = synth.draw(rng, (runs_, instruments))
    kept = synth.kept(trades)  # (runs, instruments, bars, strategies, slots, thresholds)
    roi = np.broadcast_to(trades.roi[..., None], kept.shape).copy()
    roi = roi.transpose(0, 1, 2, 3, 5, 4).reshape(runs_, instruments, -1, kept.shape[4])
    kept = kept.transpose(0, 1, 2, 3, 5, 4).reshape(roi.shape)
    roi[:, :, PLANTED] += edge
    values = np.where(kept, roi, 0.0)
    counts = kept.sum(axis=(1, 3)).astype(np.float64)
    days = np.full(counts.shape, instruments * 1.0)
    return forward.FreshData(values.sum(axis=(1, 3)), counts, (values ** 2).sum(axis=(1, 3)), days)


def choose_forward(data: forward.FreshData, instruments: int) -> list[forward.ForwardLine]:
    """Forward lines of generated new trades, each run's rows being its trades
    (one row per instrument and setting)."""
    rows = np.full(data.sums.shape, float(instruments))
    return forward.validate(data.sums, rows, data, [str(r) for r in range(len(rows))], 1)


@pytest.mark.calibration
@pytest.mark.parametrize("runs_, instruments", [(2, 200), (3, 120), (5, 60)])
def test_forward_keeps_a_persistent_edge_its_size_and_finds_none_where_there_is_none(
        runs_, instruments):
    planted, inside, ratios, before, after, held = [], [], [], [], [], []
    for seed in range(200):
        rng = np.random.default_rng(seed)
        for line in choose_forward(generated_fresh(rng, runs_, instruments, 6.0), instruments):
            planted.append(line.chosen == [PLANTED])
            if line.chosen == [PLANTED]:
                inside.append(line.out_of_sample_low <= line.in_sample_mean <= line.out_of_sample_high)
                ratios.append(line.out_of_sample_mean / line.in_sample_mean)
        for line in choose_forward(generated_fresh(rng, runs_, instruments, 0.0), instruments):
            before.append(line.in_sample_mean)
            after.append(line.out_of_sample_mean)
            held.append(line.out_of_sample_low <= 0 <= line.out_of_sample_high)
    # The planted setting (+6 points a trade) is chosen and keeps its size
    # out of sample: the in-sample mean lies within the out-of-sample interval
    # about as often as two estimates of one mean agree (83-89 % for these
    # trade counts), and out of sample is as large as in sample.
    assert np.mean(planted) >= 0.9, np.mean(planted)
    assert np.mean(inside) >= 0.8, np.mean(inside)
    assert 0.9 <= np.mean(ratios) <= 1.1, np.mean(ratios)
    # Without an edge the best in sample looks good (the winner's curse:
    # +1.7 to +2.3 a trade) and out of sample it is near 0 (-0.08 to +0.20,
    # trades spreading 11 points), its interval holding 0.
    assert np.mean(before) > 1, np.mean(before)
    assert abs(np.mean(after)) < 0.25, np.mean(after)
    assert np.mean(held) >= 0.9, np.mean(held)


COST_ROWS = [
    # One row with trades +1, -10, +14.95 (row ROI 5.95), one without a trade.
    row(inst="BTC-USDT-SWAP", trades=3, wins=2, roi=5.95, dd=10),
    row(inst="ETH-USDT-SWAP"),
]
COST_TRADES = [trade(inst="BTC-USDT-SWAP", roi=1, reason="end_of_window", entry=40),
               trade(inst="BTC-USDT-SWAP", roi=-10, entry=50),
               trade(inst="BTC-USDT-SWAP", roi=14.95, reason="tp_full", entry=60)]


# Longs entered at 100: the window-end close and the stop at 98 pay F + S
# on 1 + 0.98 of the position's value; the full take-profit F + S on the
# entry and F on 0.34 x 1.02 + 0.33 x 1.03 + 0.33 x 1.04 (basis points at
# leverage 5: 0.05 points each).
@pytest.mark.parametrize("fee, slippage, roi, wins, drawdown", [
    (0, 0, 5.95, 2, 10),
    # 0.495 off each close at 98, 0.507475 off the take-profit; +1 is now +0.505.
    (5, 0, 5.95 - 2 * 0.495 - 0.507475, 2, 10.495),  # +0.505 then -10.495 from the peak
    # 11 bp on taker fills: +1 becomes -0.089, a loss; no peak above 0 before the stop.
    (8, 3, 5.95 - 2 * 1.089 - (0.55 + 0.4 * 1.0299), 1, 0.0),
])
def test_costs_come_off_every_trade(write, fee, slippage, roi, wins, drawdown):
    data = reading.read_files([write("s.jsonl", COST_ROWS), write("t.jsonl", COST_TRADES)])
    selection = runs.select(data)
    con = store.connect()
    file_lines.attach(con, data, selection)
    fees = costs.Fees(fee, fee, slippage)
    engine.prepare(con, fees, False, file_lines.WHERE)
    net = con.sql("SELECT realized_roi_pct, wins, losses, max_drawdown_pct, trades FROM sel_rows "
                  "ORDER BY inst_id").df()
    btc, eth = net.iloc[0], net.iloc[1]
    assert btc["realized_roi_pct"] == pytest.approx(roi)
    assert (btc["wins"], btc["losses"]) == (wins, 3 - wins)
    assert btc["max_drawdown_pct"] == pytest.approx(drawdown)
    assert (eth["realized_roi_pct"], eth["trades"]) == (0, 0)
    agg = file_lines.aggregate(data, selection, fees)
    assert board.leaderboard(agg)["mean_realized_roi_pct"].iloc[0] == pytest.approx(roi / 2)


def test_costs_without_their_trades_are_refused(write):
    data = reading.read_files([write("s.jsonl", COST_ROWS), write("t.jsonl", COST_TRADES[:2])])
    selection = runs.select(data)
    with pytest.raises(costs.CostError, match="1 result rows do not have their trades in the trade "
                                              "files given"):
        file_lines.aggregate(data, selection, costs.Fees(5, 5, 0, asked=True))


def test_the_verdict_and_forward_table_of_a_generated_history(tmp_path):
    sweep, trades = tmp_path / "s.jsonl", tmp_path / "t.jsonl"
    synth.main(["--runs", "3", "--instruments-per-run", "30", "--failure-share", "0",
                       "--edge", "strategy2_baseline/1h/0.15=6", "-o", str(sweep),
                       "--trades-out", str(trades)])
    verdict, table = tmp_path / "v.json", tmp_path / "f.csv"
    argv = ["-o", str(tmp_path / "r.html"), "--forward", "3", "--forward-csv", str(table),
            "--stats-json", str(verdict), "--fee-bps", "5", str(sweep), str(trades)]
    with open(tmp_path / "out.txt", "w") as out:
        assert cli.main(argv, out=out) == 0
    said = json.loads(verdict.read_text())
    assert (said["settings_tested"], said["runs"], said["instruments"]) == (112, 3, 30)
    assert said["costs"] | {"mean_per_trade_pct": None} == {
        "charged": True, "per": "fill", "maker_bps": 5.0, "taker_bps": 5.0, "slippage_bps": 0.0,
        "mean_per_trade_pct": None, "trades_charged": said["costs"]["trades_charged"],
        "before_costs_because": None}
    # At least the entry's 0.25 points, at most 0.25 + 0.25 x 1.04 on any exit.
    assert 0.25 < said["costs"]["mean_per_trade_pct"] < 0.51
    best = said["best"]
    assert (best["strategy"], best["interval"], best["threshold"]) == ("strategy2_baseline", "1h", 0.15)
    assert best["ci_low_pct"] < best["mean_roi_pct"] < best["ci_high_pct"]
    # The simultaneous interval is wider: it holds for all 112 settings at once.
    assert (best["simultaneous_ci_low_pct"] < best["ci_low_pct"]
            and best["ci_high_pct"] < best["simultaneous_ci_high_pct"])
    assert said["chance_p"] < 0.05
    assert "strategy2_baseline 1h 0.15" in said["beat_chance"]
    assert said["left_out"] == [] and said["chance_note"] is None
    assert [line["run"] for line in said["forward"]] == ["2026-03-02T06:00:00Z", "2026-03-03T06:00:00Z"]
    assert all("strategy2_baseline 1h 0.15" in line["settings_chosen"] for line in said["forward"])
    assert table.read_text().splitlines()[0] == ",".join(
        ["run", "settings_chosen", "in_sample_mean_per_trade_pct", "in_sample_ci_low_pct",
         "in_sample_ci_high_pct", "in_sample_trades", "in_sample_per_day_pct",
         "out_of_sample_mean_per_trade_pct", "out_of_sample_ci_low_pct", "out_of_sample_ci_high_pct",
         "out_of_sample_trades", "out_of_sample_per_day_pct", "out_of_sample_ranks",
         "rank_correlation"])
    printed = (tmp_path / "out.txt").read_text()
    assert "112 settings tried; the best mean" in printed
    assert "taker 5 bp on the entry and on the stop or window-end close, maker 5 bp" in \
        " ".join(printed.split())

    # Without the trade files there is no forward table, and the report says why.
    with open(tmp_path / "out.txt", "w") as out:
        assert cli.main(argv[:-1] + ["--fee-bps", "0"], out=out) == 0
    said = json.loads(verdict.read_text())
    assert said["forward"] == [] and "needs the trade files" in said["forward_note"]


@pytest.mark.parametrize("entry, expected", [
    # Entered after the first run's stamp: new data, scored. In sample: the
    # first run's trade over its 300 one-hour bars (12.5 days); out of
    # sample: the trade over the day between the two stamps.
    (10, "day2 +2.00 - 1 +0.16 +3.00 - 1 +3.00 1 -"),
    # Candles no newer than the run before (a replayed or frozen clock).
    (0, "day2 +2.00 - 1 +0.16 - - - - - - strategy1_baseline 1h 0.05 (no trade of this run "
        "entered after the stamp of the run before"),
])
def test_forward_scores_only_new_trades_and_says_when_there_are_none(write, tmp_path, entry, expected):
    first, second = "2024-05-30T00:00:00Z", "2024-05-31T00:00:00Z"
    write("out/day1/sweep-0.jsonl", [row(trades=1, wins=1, roi=2, run_at=first)])
    write("out/day1/trades-0.jsonl", [trade(roi=2, entry=0, reason="end_of_window", run_at=first)])
    write("out/day2/sweep-0.jsonl", [row(trades=1, wins=1, roi=3, run_at=second)])
    write("out/day2/trades-0.jsonl", [trade(roi=3, entry=entry, reason="end_of_window", run_at=second)])
    with open(tmp_path / "out.txt", "w") as out:
        assert cli.main(["-o", str(tmp_path / "r.html"), "--gross", "--forward",
                         str(tmp_path / "out")], out=out) == 0
    assert expected in " ".join((tmp_path / "out.txt").read_text().split())


def _lines(instruments: int, extra: list) -> list:
    """One tested setting (strategy1_baseline 1h 0.05) on `instruments`
    instruments with ROI spread about +0.5, and the `extra` lines."""
    lines = []
    for n in range(instruments):
        roi = [3.0, -2.0, 1.5, -1.0, 0.5][n % 5] + n / 100
        lines.append(row(inst=f"I{n:02}-USDT-SWAP", trades=1, wins=int(roi > 0), roi=roi))
    return lines + extra


HALVES = [row(inst=f"I{n:02}-USDT-SWAP", interval="1h" if n < 5 else "2h", trades=1, wins=1,
               roi=1 + n / 10) for n in range(10)]
ONE_INSTRUMENT = [row(inst="I00-USDT-SWAP", interval="2h", trades=2, wins=2, roi=30)]
SAME_EVERYWHERE = [row(inst=f"I{n:02}-USDT-SWAP", interval="15m", trades=1, wins=1, roi=4.95)
                   for n in range(12)]


@pytest.mark.parametrize("instruments, extra, said, best, left_out", [
    # A setting with rows from one instrument tops the board, but is not best.
    (12, ONE_INSTRUMENT,
     "the best mean +0.47 % (strategy1_baseline 1h 0.05) is within what chance gives (p = 0.",
     "1h", ["strategy1_baseline 2h 0.05 (rows from 1 instrument, fewer than the 10 a test "
            "against chance needs)"]),
    # The same result on every instrument: its standard error would be float noise.
    (12, SAME_EVERYWHERE, "the best mean +0.47 % (strategy1_baseline 1h 0.05)", "1h",
     ["strategy1_baseline 15m 0.05 (the same mean on every instrument (+4.95 %), so there is no "
      "spread to measure it against)"]),
    # Enough instruments, but no setting has rows from 10 of them.
    (0, HALVES, "2 settings tried; the highest mean +1.70 % (strategy1_baseline 2h 0.05); no setting "
                "has rows that can be tested (see each setting's reason), so no setting is named "
                "best and this is not evidence of an edge. 2 settings left out of the test and of "
                "best: strategy1_baseline 2h 0.05 (rows from 5 instruments", None,
     [f"strategy1_baseline {bar} 0.05 (rows from 5 instruments, fewer than the 10 a test against "
      "chance needs)" for bar in ("1h", "2h")]),
    # Too few instruments in all: no test, nothing is best.
    (9, ONE_INSTRUMENT, "2 settings tried; the highest mean +30.00 % (strategy1_baseline 2h "
                        "0.05); too few instruments for a test against chance (9; at least 10 are "
                        "needed), so no setting is named best and this is not evidence of an edge.",
     None, []),
])
def test_degenerate_settings_never_win_and_the_words_say_so(write, tmp_path, instruments, extra,
                                                            said, best, left_out):
    path = write("s.jsonl", _lines(instruments, extra))
    verdict, board_csv, page = tmp_path / "v.json", tmp_path / "b.csv", tmp_path / "r.html"
    with open(tmp_path / "out.txt", "w") as out:
        assert cli.main(["-o", str(page), "--csv", str(board_csv), "--stats-json", str(verdict),
                         path], out=out) == 0
    printed = " ".join((tmp_path / "out.txt").read_text().split())
    assert said in printed
    if len(left_out) == 1:
        assert f"1 setting left out of the test and of best: {left_out[0]}." in printed
    assert " ".join(html.unescape(page.read_text()).split()).count(said) == 1
    found = json.loads(verdict.read_text())
    assert (found["best"] or {}).get("interval") == best
    assert found["beat_chance"] == []
    # Too few instruments in all: chance_note says so once for every setting.
    assert [f"{x['setting']} ({x['reason']})" for x in found["left_out"]] == left_out
    assert (found["chance_note"] is None) == bool(best)
    lines = pd.read_csv(board_csv)
    assert not lines["beats_chance"].any()
    # Left out: no simultaneous interval; the 95 % interval stays on every line.
    tested = lines["simultaneous_ci_low_pct"].notna()
    assert tested.tolist() == (lines["interval"] == "1h").tolist() if best else not tested.any()
    assert lines["roi_ci_low_pct"].notna().all()


def _tested(beats: list[bool], p: list[float]) -> inference.Inference:
    """The tests' figures for three settings of means 3, 2 and 1."""
    three = np.array([3.0, 2.0, 1.0])
    return inference.Inference(
        means=three, errors=np.ones(3), t=three, instruments=np.full(3, 12), excluded=[None] * 3,
        p_adjusted=np.array(p), beats_chance=np.array(beats), simultaneous_low=three - 2,
        simultaneous_high=three + 2, best=0, chance_p=min(p), note=None, critical=2.0,
        draws=2000, exhaustive=False)


@pytest.mark.parametrize("beats, p, said", [
    ([False, False, False], [0.3, 0.4, 0.9],
     "3 settings tried; the best mean +3.00 % (strategy1_baseline 1h 0.05) is within what chance "
     "gives (p = 0.30)."),
    ([True, False, False], [0.0004, 0.4, 0.9],
     "3 settings tried; the best mean +3.00 % (strategy1_baseline 1h 0.05) beats what chance gives "
     "(p < 0.001)."),
    ([True, False, True], [0.01, 0.4, 0.04],
     "3 settings tried; the best mean +3.00 % (strategy1_baseline 1h 0.05) beats what chance gives "
     "(p = 0.010). So do strategy1_baseline 2h 0.05."),
    # The step-down names by the studentised mean, not by the mean: the best
    # mean may be noisier than a setting that beats chance.
    ([False, True, False], [0.2, 0.03, 0.9],
     "3 settings tried; strategy1_baseline 15m 0.05 beats what chance gives (p = 0.030); the best "
     "mean +3.00 % (strategy1_baseline 1h 0.05) does not (p = 0.20)."),
])
def test_the_words_say_which_settings_beat_chance(beats, p, said):
    keys = pd.DataFrame({"strategy": ["strategy1_baseline"] * 3, "interval": ["1h", "15m", "2h"],
                         "threshold": [0.05] * 3})
    leaders = keys.assign(threshold_high=0.05, mean_realized_roi_pct=[3.0, 2.0, 1.0],
                          beats_chance=beats)
    assert words.chance_text(keys, leaders, _tested(beats, p)) == said


def test_every_exact_sum_is_rounded_once_to_the_nearest_double_at_any_size():
    # Sums of 2**-72 units up to about 2**126, where an IEEE cast of either
    # half alone would round twice; each is held to the exact rational rounded.
    from fractions import Fraction

    import duckdb

    rng = np.random.default_rng(7)
    wanted, sums = [], []
    for bits in (40, 90, 102, 103, 104, 110, 120, 126):
        for _ in range(40):
            units = int(rng.integers(1, 2**62)) << max(0, bits - 62) | int(rng.integers(0, 2**20))
            units = units if rng.random() < 0.5 else -units
            sums.append(units)
            wanted.append(float(Fraction(units, 2**72)))
    # Ties at the sum's last bit, both ways.
    for units in ((2**53 + 1) << 51, (2**53 + 3) << 51, ((2**53 + 1) << 51) + 1):
        sums.append(units)
        wanted.append(float(Fraction(units, 2**72)))
    con = duckdb.connect()
    con.execute("CREATE TABLE s (u HUGEINT)")
    con.executemany("INSERT INTO s VALUES (?)", [(str(u),) for u in sums])
    got = [v for (v,) in con.execute(f"SELECT {engine._nearest('u')} FROM s").fetchall()]
    assert got == wanted
