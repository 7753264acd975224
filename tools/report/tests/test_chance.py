"""The chance test over calendar periods: calibration with fixed seeds on
generated markets that move together (where the sign-flip test over
instruments crowns the market's direction), the period matrix of distinct
trades, too few periods, and the words."""

import numpy as np
import pytest

from sweep_report import calibrate, chance, market

DAY = chance.DAY_MS


@pytest.mark.parametrize("instruments, runs, kind", [
    # On these very sets the sign-flip test says "beats chance" in 29-75 %.
    (60, 5, "day move"),
    (200, 5, "corr 0.6"),
    (200, 30, "day move"),
])
def test_markets_that_move_together_beat_the_old_test_but_not_the_new(instruments, runs, kind):
    found = calibrate.measure_calendar(runs, instruments, 24, kind, seed=3, reps=300)
    assert found.tested == 1.0
    assert found.old >= 0.2, found  # four times the level and more
    assert found.beats_chance <= 0.1, found
    assert found.holds_zero >= 0.9, found


def test_a_persistent_edge_is_named_first_and_its_interval_holds_its_size():
    rng = np.random.default_rng(8)
    column = market.setting_column(np.array(5), np.array(1), np.array(2)).item()  # 1h short 0.15
    named, held = [], []
    for k in range(6):
        trades = market.generate(rng, 30, 200, market.KINDS["day move"], {column: 8.0})
        periods = chance.period_matrix(trades.setting, trades.exit_ms, trades.roi, market.SETTINGS,
                                       200)
        found = chance.analyse(periods, reps=300, seed=k)
        named.append(found.beats_chance[column] and found.best == column)
        # The planted +8 a trade, per instrument a day.
        size = 8.0 * periods.trades[:, column].sum() / 200 / periods.count
        held.append(found.simultaneous_low[column] <= size <= found.simultaneous_high[column])
    assert sum(named) >= 5 and all(held), (named, held)


def test_the_period_matrix_sums_distinct_trades_by_the_day_they_close_over_the_instruments():
    setting = np.array([0, 0, 1, 2, 0])
    exit_ms = np.array([DAY * 10 + 5, DAY * 10 + 9, DAY * 10, DAY * 13 - 1, DAY * 13])
    roi = np.array([4.0, -1.0, 2.5, -10.0, 14.95])
    periods = chance.period_matrix(setting, exit_ms, roi, 3, instruments=2)
    assert periods.start_ms == DAY * 10 and periods.count == 4  # days 10-13, 11 and 12 empty
    np.testing.assert_array_equal(periods.values, [[1.5, 1.25, 0], [0, 0, 0], [0, 0, -5.0],
                                                   [7.475, 0, 0]])
    np.testing.assert_array_equal(periods.trades, [[2, 1, 0], [0, 0, 0], [0, 0, 1], [1, 0, 0]])


@pytest.mark.parametrize("setting, exit_ms, roi, settings, instruments, message", [
    ([0, 3], [0, 1], [1.0, 2.0], 3, 1, "setting columns must lie in 0..2"),
    ([-1], [0], [1.0], 3, 1, "setting columns"),
    ([0], [0], [np.nan], 3, 1, "roi must be finite"),
    ([0], [0, 1], [1.0], 3, 1, "one entry per trade"),
    ([0], [0], [1.0], 3, 0, "instruments and period_ms must be at least 1"),
])
def test_the_period_matrix_refuses_what_is_not_a_list_of_trades(setting, exit_ms, roi, settings,
                                                                 instruments, message):
    with pytest.raises(ValueError, match=message):
        chance.period_matrix(np.array(setting), np.array(exit_ms), np.array(roi), settings,
                             instruments)


def test_one_run_of_short_bars_covers_too_few_days_for_a_test_and_says_how_many_runs_are_needed():
    rng = np.random.default_rng(2)
    trades = market.generate(rng, 1, 60, market.KINDS["independent"])
    short = trades.setting < 3 * 16  # 1m, 3m and 5m: a run's window is at most 25 hours
    periods = chance.period_matrix(trades.setting[short], trades.exit_ms[short], trades.roi[short],
                                   market.SETTINGS, 60)
    found = chance.analyse(periods)
    assert periods.count <= 2
    assert found.chance_p is None and found.best is None and not found.beats_chance.any()
    more = chance.MIN_PERIODS - periods.count
    assert found.note == (f"no test against chance and no best: the trades close over "
                          f"{periods.count} days, and the test needs at least {chance.MIN_PERIODS} "
                          f"days to hold its level ({more} more daily runs)")
    assert found.excluded[0] == (f"trades close in 1 day, fewer than the "
                                 f"{chance.MIN_SETTING_PERIODS} a test against chance needs (about "
                                 f"{chance.MIN_SETTING_PERIODS - 1} more daily runs)")


def test_no_setting_beats_chance_then_best_is_none_and_the_same_seed_gives_the_same_figures():
    rng = np.random.default_rng(4)
    trades = market.generate(rng, 5, 60, market.KINDS["day move"])
    periods = chance.period_matrix(trades.setting, trades.exit_ms, trades.roi, market.SETTINGS, 60)
    first, again = chance.analyse(periods, reps=200), chance.analyse(periods, reps=200)
    assert first.chance_p is not None and first.chance_p >= 0.05
    assert first.best is None and not first.beats_chance.any()
    np.testing.assert_array_equal(first.simultaneous_high, again.simultaneous_high)
    assert first.chance_p == again.chance_p


@pytest.mark.parametrize("sides, words", [
    ([], None),
    (["LONG"], "The setting that beats chance is long: a market that rose over these days can do "
               "this."),
    (["SHORT", "SHORT"], "Every setting that beats chance is short: a market that fell over these "
                         "days can do this."),
    (["LONG", "SHORT"], "Both long and short settings beat chance: a market that moved one way and "
                        "then the other over these days can do this."),
])
def test_the_words_say_a_market_move_can_crown_a_side(sides, words):
    assert chance.sides_warning(sides) == words


def test_the_words_and_the_json_name_the_periods_the_block_and_the_unit():
    periods = chance.Periods(np.zeros((30, 1)), np.zeros((30, 1), dtype=np.int64), 0, DAY)
    found = chance.analyse(periods)
    assert found.excluded == ["no trades"]
    assert chance.against(found) == (
        f"The test is against the P&L over these 30 days (ROI per instrument a day, whole days "
        f"drawn again in blocks of {chance.BLOCK} on average, the same days for every setting): "
        "the market's move over these days is part of it, so a setting that beats chance may "
        "have ridden that move.")
    assert chance.stats_fields(found) == {"chance_periods": 30, "chance_period_hours": 24.0,
                                          "chance_block": chance.BLOCK,
                                          "chance_unit": "ROI per instrument a day"}


def test_standard_errors_come_from_block_sums_and_resamples_are_whole_runs_of_periods():
    values = np.array([[1.0, 0.0], [3.0, 2.0], [-2.0, 2.0], [6.0, -4.0], [0.5, 1.0]])
    singles = chance.block_errors(values, np.ones(5, dtype=bool))
    np.testing.assert_allclose(singles, values.std(axis=0) / np.sqrt(5))
    pairs = chance.block_errors(values, np.array([True, False, True, False, True]))
    sums = np.array([[4.0, 2.0], [4.0, -2.0], [0.5, 1.0]]) - np.array([[2], [2], [1]]) * values.mean(0)
    np.testing.assert_allclose(pairs, np.sqrt((sums ** 2).sum(axis=0)) / 5)
    drawn = chance.draws(40, 4, 50, seed=9)
    assert drawn.shape == (50, 40) and drawn.min() >= 0 and drawn.max() < 40
    # Mean block length 4: about 3 of 4 draws follow on from the period before.
    follows = (drawn[:, 1:] == (drawn[:, :-1] + 1) % 40).mean()
    assert 0.65 < follows < 0.85
    np.testing.assert_array_equal(drawn, chance.draws(40, 4, 50, seed=9))


def test_cells_summed_by_a_query_give_the_matrix_the_trades_give():
    rng = np.random.default_rng(6)
    trades = market.generate(rng, 3, 20, market.KINDS["market path"])
    direct = chance.period_matrix(trades.setting, trades.exit_ms, trades.roi, market.SETTINGS, 20)
    day = trades.exit_ms // DAY
    keys, where = np.unique(np.column_stack([day, trades.setting]), axis=0, return_inverse=True)
    where = where.ravel()
    cells = chance.from_cells(keys[:, 0], keys[:, 1], np.bincount(where, weights=trades.roi),
                              np.bincount(where), market.SETTINGS, 20)
    np.testing.assert_allclose(cells.values, direct.values, rtol=0, atol=1e-12)
    np.testing.assert_array_equal(cells.trades, direct.trades)
    assert cells.start_ms == direct.start_ms
