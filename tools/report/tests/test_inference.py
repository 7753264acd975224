"""The chance test, the step-down test and the simultaneous intervals:
calibration over generated sweeps with fixed seeds at the shapes where the
bootstrap test failed, the figures against a brute-force computation, and
the settings that must never win."""

import itertools

import numpy as np
import pytest

from sweep_report import calibrate, inference


@pytest.mark.calibration
@pytest.mark.parametrize("instruments, runs, kind", [
    # On these very sets the bootstrap with re-centred means said "beats
    # chance" in 6-7 % at 10 x 1 and 10-16 % at 10 x 3 and 15 x 3.
    (10, 1, "heavy"),
    (10, 3, "program"),
    (10, 3, "heavy"),
    (15, 3, "program"),
    (15, 3, "heavy"),
])
def test_without_an_edge_chance_is_beaten_rarely_and_the_best_interval_holds_zero(instruments, runs,
                                                                                 kind):
    found = calibrate.measure(runs, instruments, 120, calibrate.KINDS[kind], seed=11)
    assert found.beats_chance <= 0.09, found
    assert found.others == found.beats_chance  # the step-down's first step is the family test
    assert found.holds_zero >= 0.90, found


@pytest.mark.calibration
def test_a_planted_edge_is_named_and_its_simultaneous_interval_holds_its_size():
    rng = np.random.default_rng(5)
    named, others, held = [], [], []
    for seed in range(25):
        roi, present = calibrate.generate(rng, 4, 200, calibrate.KINDS["heavy"],
                                          {calibrate.PLANTED: 2.0})
        found = inference.analyse_runs(roi, present, seed=seed)
        named.append(found.beats_chance[calibrate.PLANTED] and found.best == calibrate.PLANTED)
        others.append(np.delete(found.beats_chance, calibrate.PLANTED).any())
        held.append(found.simultaneous_low[calibrate.PLANTED] <= 2.0
                    <= found.simultaneous_high[calibrate.PLANTED])
    assert np.mean(named) >= 0.9, np.mean(named)
    assert np.mean(others) <= 0.2, np.mean(others)
    assert np.mean(held) >= 0.9, np.mean(held)


def _t(sums: np.ndarray, counts: np.ndarray) -> np.ndarray:
    """Studentised means the slow way: instrument-clustered standard error
    of the ratio of sums."""
    out = []
    for s, c in zip(sums.T, counts.T):
        s, c = s[c > 0], c[c > 0]
        mean = s.sum() / c.sum()
        error = np.sqrt(len(s) / (len(s) - 1) * ((s - mean * c) ** 2).sum()) / c.sum()
        out.append(mean / error)
    return np.array(out)


def test_p_values_equal_a_brute_force_over_every_sign_pattern():
    rng = np.random.default_rng(3)
    counts = rng.integers(0, 4, (10, 4)).astype(float)
    counts[:, 0] = 1
    sums = np.round(rng.normal(0.4, 3, (10, 4)) * counts, 2)
    sums[:, 1] += 2 * counts[:, 1]  # one setting with an edge
    # Settings with rows from fewer than 10 instruments take part here.
    found = inference.analyse(sums, counts, min_instruments=5)
    assert found.excluded == [None] * 4 and found.exhaustive and found.draws == 1024
    t = _t(sums, counts)
    assert np.allclose(found.t, t)
    patterns = [np.array(p) for p in itertools.product([1.0, -1.0], repeat=10)]
    null = np.array([_t(sums * p[:, None], counts) for p in patterns])
    # Step-down by hand: the largest over the settings not yet named.
    order, adjusted, previous = np.argsort(-t), np.empty(4), 0.0
    for j, k in enumerate(order):
        previous = max(previous, np.mean(null[:, order[j:]].max(axis=1) >= t[k] - 1e-9))
        adjusted[k] = previous
    assert np.allclose(found.p_adjusted, adjusted)
    assert found.chance_p == pytest.approx(adjusted.min())
    assert found.beats_chance.tolist() == (adjusted < 0.05).tolist()


def test_sign_draws_are_every_pattern_when_few_and_seeded_otherwise():
    every, exhaustive = inference.sign_draws(10, 2000, 1)
    assert exhaustive and len({tuple(p) for p in every}) == 1024 and (every[0] == 1).all()
    drawn, exhaustive = inference.sign_draws(12, 2000, 1)
    assert not exhaustive and drawn.shape == (2000, 12) and set(np.unique(drawn)) == {-1.0, 1.0}
    assert (drawn == inference.sign_draws(12, 2000, 1)[0]).all()


def _null(instruments: int, seed: int = 4) -> tuple[np.ndarray, np.ndarray]:
    return calibrate.generate(np.random.default_rng(seed), 2, instruments)


def _with_foreign(roi: np.ndarray, present: np.ndarray, values: list[float],
                  instruments: int) -> tuple[np.ndarray, np.ndarray]:
    """One more setting with `values` in run 0 of the first `instruments`."""
    extra = np.zeros(roi.shape[:2] + (1,))
    extra[0, :instruments, 0] = values
    mask = np.zeros(extra.shape, dtype=bool)
    mask[0, :instruments, 0] = True
    return np.concatenate([roi, extra], axis=2), np.concatenate([present, mask], axis=2)


@pytest.mark.parametrize("values, instruments, reason", [
    ([4.95], 1, "rows from 1 instrument, fewer than the 10 a test against chance needs"),
    ([30.0] * 9, 9, "rows from 9 instruments, fewer than the 10"),
    ([4.95] * 12, 12, "the same mean on every instrument (+4.95 %)"),
    ([0.0] * 30, 30, "the same mean on every instrument (+0.00 %)"),
    # Equal up to float noise: 0.1 + 0.2 against 0.3.
    ([0.1 + 0.2] * 6 + [0.3] * 6, 12, "the same mean on every instrument"),
    ([], 0, "no rows"),
])
def test_degenerate_settings_never_win(values, instruments, reason):
    roi, present = _null(30)
    plain = inference.analyse_runs(roi, present)
    found = inference.analyse_runs(*_with_foreign(roi, present, values, instruments))
    assert found.excluded[-1] is not None and reason in found.excluded[-1]
    assert found.best == plain.best
    assert not found.beats_chance[-1] and np.isnan(found.p_adjusted[-1])
    assert np.isnan(found.simultaneous_low[-1]) and np.isnan(found.t[-1])
    # The rest is tested as if the setting were not there.
    assert found.chance_p == plain.chance_p
    assert np.array_equal(found.p_adjusted[:-1], plain.p_adjusted, equal_nan=True)


def test_below_the_minimum_of_instruments_no_test_is_made_and_nothing_is_best():
    found = inference.analyse_runs(*_null(9))
    assert found.chance_p is None and found.best is None and found.critical is None
    assert found.note == "too few instruments for a test against chance (9; at least 10 are needed)"
    assert found.too_few and not inference.analyse_runs(*_null(10)).too_few
    assert not found.beats_chance.any() and np.isnan(found.simultaneous_low).all()
    assert np.isfinite(found.means).all()


def test_runs_of_an_instrument_are_one_unit():
    roi, present = _null(12)
    summed = inference.analyse(np.where(present, roi, 0).sum(axis=0), present.sum(axis=0))
    found = inference.analyse_runs(roi, present)
    assert found.chance_p == summed.chance_p
    assert np.array_equal(found.simultaneous_high, summed.simultaneous_high, equal_nan=True)
    # Means are the leaderboard's: over every row that exists.
    assert np.allclose(found.means, (roi * present).sum(axis=(0, 1)) / present.sum(axis=(0, 1)))


@pytest.mark.parametrize("sums, counts, message", [
    (np.zeros((3, 2)), np.zeros((3, 3)), "one shape"),
    (np.zeros(4), None, "one shape"),
    (np.array([[np.nan, 1.0]] * 12), None, "finite"),
    (np.array([[np.inf, 1.0]] * 12), None, "finite"),
    (np.ones((12, 2)), -np.ones((12, 2)), "not negative"),
])
def test_malformed_matrices_are_refused(sums, counts, message):
    with pytest.raises(ValueError, match=message):
        inference.analyse(sums, counts)


def test_a_minimum_of_one_instrument_is_refused():
    with pytest.raises(ValueError, match="at least 2"):
        inference.analyse(np.ones((12, 2)), min_instruments=1)


@pytest.mark.parametrize("argv, message", [
    (["--sets", "0"], "--sets must be at least 1"),
    (["--sets", "many"], "invalid int value"),
    (["--shapes", "10"], "not INSTRUMENTSxRUNS: '10'"),
    (["--shapes", "10x1,0x3"], "with both at least 1: '0x3'"),
    (["--edge-shapes", "x"], "not INSTRUMENTSxRUNS"),
    (["--kinds", "program,nope"], "unknown kind 'nope'"),
    (["--points", "nan"], "--points must be a finite number"),
    (["--calendar", "--trade-points", "inf"], "--trade-points must be a finite number"),
    (["--calendar", "--market-kinds", "day move,crash"], "unknown market kind 'crash'"),
    (["--calendar", "--block", "0"], "--block must be at least 1"),
    (["--calendar", "--processes", "0"], "--processes must be at least 1"),
    (["--calendar", "--period-hours", "0"], "--period-hours must be above 0"),
    (["--calendar", "--period-hours", "nan"], "--period-hours must be above 0"),
    (["--calendar", "--calendar-shapes", "20x0"], "with both at least 1: '20x0'"),
])
def test_the_calibration_refuses_bad_arguments(argv, message, capsys):
    with pytest.raises(SystemExit) as stop:
        calibrate.main(argv)
    assert stop.value.code == 2
    assert message in capsys.readouterr().err


def test_the_calibration_prints_its_tables(capsys):
    assert calibrate.main(["--sets", "2", "--shapes", "10x1", "--kinds", "heavy",
                           "--edge-shapes", "12x1"]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert "| 10 x 1 | heavy | 2 |" in "\n".join(lines)
    assert "| 12 x 1 | heavy | 1h | 2 |" in "\n".join(lines)
    assert "| 12 x 1 | heavy | 5m | 2 |" in "\n".join(lines)


def test_the_calendar_calibration_prints_its_tables(capsys):
    assert calibrate.main(["--calendar", "--sets", "2", "--processes", "1", "--calendar-shapes",
                           "20x1", "--market-kinds", "day move"]) == 0
    text = capsys.readouterr().out
    assert "\n| 20 x 1 | day move | 2" in text  # the periods one run of 20 instruments covers
    assert "\n| 20 x 30 | day move | 1h |" in text and "\n| 20 x 30 | day move | 5m |" in text
