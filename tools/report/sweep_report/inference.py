"""Which settings beat chance, counting all the settings tried: a test of
the family that holds its level from 10 instruments and one run upwards,
the settings it names one by one (step-down), and intervals that hold for
every setting at once.

Method. The unit is the instrument: its rows for every setting and every
run move together, since they come from the same prices. Each instrument
contributes, per setting, the sum of its rows' ROI (`sums`) over its row
count (`counts`); a setting's mean is sums.sum(0) / counts.sum(0), the
leaderboard's mean. Its studentised mean `t` uses the standard error of
that ratio with the instruments as clusters (residuals S - mean * C, with
the small-sample factor n / (n - 1)).

Without an edge, every row's ROI has mean 0; an instrument's whole vector
of sums is then as likely to have come out with the opposite sign (prices
that did the mirror image). The test draws random signs, one per instrument
(every pattern when there are no more than `draws` of them), flips each
instrument's sums with it across all settings at once, and recomputes every
setting's studentised mean, standard error included. The p-value of the
largest `t` among those draws is exact when the instruments' sums are
symmetric about 0, whatever their tails, so it needs no large-sample
argument: the bootstrap with re-centred means it replaces said "beats
chance" in 10-17 % of no-edge sweeps of 10-15 instruments with several
runs. Settings below 0 are flipped as they are, which can only make the
test stricter. Where the sums are not symmetric the test is no longer
exact: a long right tail (take-profits of +14.95 against stops of -10)
makes it stricter, a long left tail would make it lenient. The program
credits every stop at -10, even through a gap, so a trade never loses more
than that and its rows have no long left tail. calibrate.py
(python3 -m sweep_report.calibrate) measures the level at every shape over
generated sweeps shaped like the program's, with heavy-tailed closes and
many rows without a trade.

From the same sign draws:
- the step-down test (Romano-Wolf) gives each setting a p-value adjusted
  for every setting tried: the share of draws whose largest `t` over the
  settings not yet named reaches its own; a setting beats chance when that
  is below FAMILY_LEVEL. The first step is the family test, so
  `chance_p` is the smallest adjusted p-value.
- simultaneous intervals: mean +/- c x standard error, c the SIMULTANEOUS
  share quantile of the largest |t| over all settings in the draws, each
  setting flipped about its own mean (a sign-flip wild bootstrap), so that
  all intervals hold their means together at that rate.

Left out (of the test, of the step-down, of the intervals and of `best`),
each with the reason in `excluded`: a setting without rows, with rows from
fewer than `min_instruments` instruments, or whose instruments' means do
not differ beyond rounding (spread within FLAT_TOLERANCE of their size: one
row, or the same result everywhere, has a standard error of float noise
that would read as certainty). With fewer than `min_instruments`
instruments in all, no test is made and `note` says why.

API (numpy in, numpy out; no frames, no files):
    analyse(sums, counts=None, draws=DRAWS, seed=SEED,
            min_instruments=MIN_INSTRUMENTS) -> Inference
        sums, counts: float arrays (instruments, settings); an instrument
        without rows for a setting has 0 in both. counts=None: one row per
        cell, `sums` are the rows' ROI.
    analyse_runs(roi, present=None, ...) -> Inference
        roi: (runs, instruments, settings) row ROI; present: bool mask of
        the rows that exist (default all). Sums each instrument's runs.
    Inference: per setting (input column order) means, errors, t,
        instruments, excluded, p_adjusted, beats_chance,
        simultaneous_low, simultaneous_high; over all: best, chance_p, note,
        critical, draws, exhaustive. See its docstring.
"""

from dataclasses import dataclass, replace

import numpy as np

DRAWS = 2000
SEED = 20260301
MIN_INSTRUMENTS = 10
FAMILY_LEVEL = 0.05
SIMULTANEOUS = 0.95
# ROI comes in hundredths; means that agree to this relative spread are the
# same figure with float noise.
FLAT_TOLERANCE = 1e-9
# Draws that tie the observed statistic up to float noise count as reaching it.
_TIE = 1e-12


@dataclass(frozen=True)
class Inference:
    """The tests over one instruments x settings matrix.

    Per setting, arrays in the inputs' column order:
    `means` mean ROI per row (NaN without rows); `errors` its standard error
    and `t` = means / errors (NaN where left out); `instruments` how many
    instruments have rows; `excluded` None for a setting that takes part,
    else the reason in words; `p_adjusted` the step-down p-value (NaN where
    left out or no test); `beats_chance` p_adjusted < FAMILY_LEVEL;
    `simultaneous_low`, `simultaneous_high` the simultaneous interval
    (NaN where left out or no test).

    Over all: `best` the column of the highest mean among the settings that
    take part (None if none does); `chance_p` the family test's p-value
    (None when no test was made, with the reason in `note`); `critical` the
    max-|t| critical value of the simultaneous intervals; `draws` the sign
    patterns used and `exhaustive` whether they were all of them;
    `too_few` whether the inputs hold fewer instruments than the test needs
    (every setting is then left out for that one reason)."""

    means: np.ndarray
    errors: np.ndarray
    t: np.ndarray
    instruments: np.ndarray
    excluded: list[str | None]
    p_adjusted: np.ndarray
    beats_chance: np.ndarray
    simultaneous_low: np.ndarray
    simultaneous_high: np.ndarray
    best: int | None
    chance_p: float | None
    note: str | None
    critical: float | None
    draws: int
    exhaustive: bool
    too_few: bool = False


def sign_draws(instruments: int, draws: int = DRAWS, seed: int = SEED) -> tuple[np.ndarray, bool]:
    """(signs, exhaustive): a (patterns, instruments) array of +1/-1. Every
    pattern when there are at most `draws` of them (the first is all +1),
    else `draws` random patterns from a generator seeded with `seed`."""
    if instruments < 63 and 2 ** instruments <= draws:
        bits = (np.arange(2 ** instruments)[:, None] >> np.arange(instruments)) & 1
        return 1.0 - 2.0 * bits, True
    rng = np.random.default_rng(seed)
    return rng.choice(np.array([-1.0, 1.0]), size=(draws, instruments)), False


def exclusions(sums: np.ndarray, counts: np.ndarray,
               min_instruments: int = MIN_INSTRUMENTS) -> list[str | None]:
    """Per setting: None if it can take part in the tests, else why not."""
    present = counts > 0
    instruments = present.sum(axis=0)
    with np.errstate(divide="ignore", invalid="ignore"):
        per_instrument = np.where(present, sums / np.where(present, counts, 1.0), np.nan)
    reasons: list[str | None] = []
    for k in range(sums.shape[1]):
        n = int(instruments[k])
        if n == 0:
            reasons.append("no rows")
            continue
        if n < min_instruments:
            reasons.append(f"rows from {n} instrument{'s' if n != 1 else ''}, fewer than the "
                           f"{min_instruments} a test against chance needs")
            continue
        values = per_instrument[present[:, k], k]
        size = float(np.max(np.abs(values)))
        if float(np.max(values) - np.min(values)) <= FLAT_TOLERANCE * size:
            reasons.append(f"the same mean on every instrument ({float(values[0]):+.2f} %), "
                           "so there is no spread to measure it against")
            continue
        reasons.append(None)
    return reasons


def _studentised(signs: np.ndarray, values: np.ndarray, counts: np.ndarray, totals: np.ndarray,
                 squares: np.ndarray, count_squares: np.ndarray, factor: np.ndarray) -> np.ndarray:
    """(draws, settings): each setting's mean over its standard error, with
    every instrument's `values` multiplied by its sign in the draw. The
    squares of flipped values do not change; the cross term with the counts
    does."""
    means = (signs @ values) / totals
    cross = signs @ (values * counts)
    residual = squares - 2 * means * cross + means ** 2 * count_squares
    with np.errstate(divide="ignore", invalid="ignore"):
        return means * totals / np.sqrt(factor * np.maximum(residual, 0.0))


def analyse(sums: np.ndarray, counts: np.ndarray | None = None, draws: int = DRAWS,
            seed: int = SEED, min_instruments: int = MIN_INSTRUMENTS) -> Inference:
    """Means, the family test, the step-down test and the simultaneous
    intervals of an instruments x settings matrix (see the module's
    docstring)."""
    sums = np.asarray(sums, dtype=np.float64)
    counts = np.ones_like(sums) if counts is None else np.asarray(counts, dtype=np.float64)
    if sums.ndim != 2 or sums.shape != counts.shape:
        raise ValueError("sums and counts must be instruments x settings arrays of one shape")
    if not (np.isfinite(sums).all() and np.isfinite(counts).all()) or (counts < 0).any():
        raise ValueError("sums and counts must be finite, counts not negative")
    if min_instruments < 2:
        raise ValueError("min_instruments must be at least 2: one instrument has no spread")
    sums = np.where(counts > 0, sums, 0.0)
    settings = sums.shape[1]
    totals = counts.sum(axis=0)
    with np.errstate(divide="ignore", invalid="ignore"):
        means = sums.sum(axis=0) / totals
    instruments = (counts > 0).sum(axis=0)
    excluded = exclusions(sums, counts, min_instruments)
    keep = np.array([reason is None for reason in excluded], dtype=bool)

    nan = np.full(settings, np.nan)
    errors, t = nan.copy(), nan.copy()
    p_adjusted, low, high = nan.copy(), nan.copy(), nan.copy()
    best = int(np.flatnonzero(keep)[np.argmax(means[keep])]) if keep.any() else None
    empty = Inference(means, errors, t, instruments, excluded, p_adjusted,
                      np.zeros(settings, dtype=bool), low, high, best, None, None, None, 0, False)
    used = int((counts > 0).any(axis=1).sum())
    if used < min_instruments:
        return replace(empty, too_few=True,
                       note=f"too few instruments for a test against chance ({used}; "
                            f"at least {min_instruments} are needed)")
    if not keep.any():
        return replace(empty, note="no setting has rows that can be tested (see each "
                                    "setting's reason)")

    rows = (counts > 0).any(axis=1)
    s, c = sums[rows][:, keep], counts[rows][:, keep]
    n = (c > 0).sum(axis=0)
    total, mean = totals[keep], means[keep]
    factor = n / (n - 1)
    count_squares = (c ** 2).sum(axis=0)
    residuals = s - mean * c
    errors[keep] = np.sqrt(factor * (residuals ** 2).sum(axis=0)) / total
    t[keep] = mean / errors[keep]

    signs, exhaustive = sign_draws(s.shape[0], draws, seed)
    # The null: each instrument's sums as they are, or all of them negated.
    null = _studentised(signs, s, c, total, (s ** 2).sum(axis=0), count_squares, factor)
    null = np.nan_to_num(null, nan=-np.inf)
    adjusted, chance = step_down(t[keep], null, exhaustive)
    p_adjusted[keep] = adjusted

    # The spread of every mean about itself: residuals flipped.
    spread = _studentised(signs, residuals, c, total, (residuals ** 2).sum(axis=0),
                          count_squares, factor)
    largest = np.nanmax(np.abs(spread), axis=1)
    critical = float(np.quantile(largest, SIMULTANEOUS, method="higher"))
    low[keep] = mean - critical * errors[keep]
    high[keep] = mean + critical * errors[keep]
    return Inference(means, errors, t, instruments, excluded, p_adjusted,
                     np.where(keep, p_adjusted < FAMILY_LEVEL, False), low, high, best, chance,
                     None, critical, len(signs), exhaustive)


def step_down(t: np.ndarray, null: np.ndarray, exhaustive: bool) -> tuple[np.ndarray, float]:
    """(adjusted p-values, the family's p-value): settings in falling order
    of `t`, each compared with the largest null `t` over itself and the
    settings after it, the p-values kept from falling on the way down."""
    order = np.argsort(-t, kind="stable")
    ordered = null[:, order]
    # Largest over each setting and all that follow it.
    tail_max = np.flip(np.maximum.accumulate(np.flip(ordered, axis=1), axis=1), axis=1)
    reach = (tail_max >= (t[order] - _TIE * np.abs(t[order]))).sum(axis=0)
    # Random draws: the observed signs count as one more draw, so that no
    # p-value is 0. All patterns: the observed one is among them already.
    p = reach / len(null) if exhaustive else (reach + 1) / (len(null) + 1)
    p = np.maximum.accumulate(p)
    adjusted = np.empty_like(p)
    adjusted[order] = p
    return adjusted, float(p[0])


def analyse_runs(roi: np.ndarray, present: np.ndarray | None = None, draws: int = DRAWS,
                 seed: int = SEED, min_instruments: int = MIN_INSTRUMENTS) -> Inference:
    """analyse over (runs, instruments, settings) row ROI, the rows that
    exist marked in `present` (default: all): each instrument with all its
    runs is one unit."""
    roi = np.asarray(roi, dtype=np.float64)
    present = np.ones(roi.shape, dtype=bool) if present is None else np.asarray(present, dtype=bool)
    if roi.ndim != 3 or present.shape != roi.shape:
        raise ValueError("roi and present must be runs x instruments x settings arrays of one shape")
    sums = np.where(present, roi, 0.0).sum(axis=0)
    return analyse(sums, present.sum(axis=0).astype(np.float64), draws, seed, min_instruments)
