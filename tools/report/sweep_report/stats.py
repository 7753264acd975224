"""How sure the leaderboard is: bootstrap intervals of each setting's mean
ROI, and a test of whether the best mean beats what chance gives when that
many settings are tried.

Contract (no files, no frames of lines; usable by any store of results):
`sums` and `counts` are float arrays of shape (instruments, settings): the
sum of the realised ROI of an instrument's result rows for a setting, over
every run covered, and how many rows that is. A setting's mean is the
leaderboard's mean, sums.sum(0) / counts.sum(0). An instrument without rows
for a setting has 0 in both. With one row per instrument and setting, pass
the instruments x settings matrix of ROI and `counts=None`.

The unit resampled is the instrument: its rows move together, across runs
and across settings, since they come from the same prices. The resamples
are drawn from a generator seeded with `seed`, so the same inputs give the
same figures.
"""

from dataclasses import dataclass

import numpy as np

RESAMPLES = 2000
SEED = 20260301
LEVEL = 0.95
# Below this many instruments the bootstrap has too few distinct resamples
# for the chance test: over generated sweeps with no edge it said "beats
# chance" at p < 0.05 in 84 % of data sets of 4 instruments and 24 % of 6,
# against 4 % of 10. The test is then not made at all.
MIN_INSTRUMENTS = 10


@dataclass
class Analysis:
    """Per setting (in the order of the inputs' columns): `means`, the
    interval `low` and `high`; over all settings: `best` (column of the
    highest mean), `chance_p` (see chance_p; None when fewer than
    MIN_INSTRUMENTS instruments were given) and `resamples`."""

    means: np.ndarray
    low: np.ndarray
    high: np.ndarray
    best: int
    chance_p: float | None
    resamples: int


def resample_weights(instruments: int, resamples: int, rng: np.random.Generator) -> np.ndarray:
    """(resamples, instruments): how often each instrument is drawn in each
    resample of `instruments` draws with replacement."""
    drawn = rng.integers(0, instruments, size=(resamples, instruments))
    drawn += np.arange(resamples)[:, None] * instruments
    return np.bincount(drawn.ravel(), minlength=resamples * instruments).reshape(
        resamples, instruments).astype(np.float64)


def bootstrap_means(sums: np.ndarray, counts: np.ndarray | None = None, resamples: int = RESAMPLES,
                    seed: int = SEED) -> tuple[np.ndarray, np.ndarray]:
    """(means, resampled): the settings' means and their means in each
    resample, shape (resamples, settings); NaN where a resample drew no
    row of a setting."""
    sums = np.asarray(sums, dtype=np.float64)
    counts = np.ones_like(sums) if counts is None else np.asarray(counts, dtype=np.float64)
    if sums.ndim != 2 or sums.shape != counts.shape:
        raise ValueError("sums and counts must be instruments x settings arrays of one shape")
    weights = resample_weights(sums.shape[0], resamples, np.random.default_rng(seed))
    with np.errstate(divide="ignore", invalid="ignore"):
        means = sums.sum(axis=0) / counts.sum(axis=0)
        resampled = (weights @ sums) / (weights @ counts)
    return means, resampled


def intervals(resampled: np.ndarray, level: float = LEVEL) -> tuple[np.ndarray, np.ndarray]:
    """Percentile intervals of each setting's mean from its resampled
    means: the middle `level` share of them."""
    tail = (1 - level) / 2 * 100
    with np.errstate(invalid="ignore"):
        low, high = np.nanpercentile(resampled, [tail, 100 - tail], axis=0)
    return low, high


def chance_p(means: np.ndarray, resampled: np.ndarray, instruments: int) -> float:
    """p-value of "the best mean is no more than the best of these settings
    would reach if none of them had an edge", counting every setting tried.

    The statistic is the largest studentised mean (mean over its bootstrap
    standard error), floored at 0. Its distribution without an edge comes
    from the resampled means, each setting re-centred on its own mean; a
    setting whose mean lies clearly below 0 (by more than
    sqrt(2 log log n) standard errors) is left un-centred, so that hopeless
    settings do not make the test lenient (the consistent form of the test
    for superior predictive ability). Settings whose resamples do not vary
    (no trade anywhere) cannot beat chance and are left out; with none left
    the answer is 1."""
    with np.errstate(invalid="ignore"):
        errors = np.nanstd(resampled, axis=0, ddof=1)
    usable = np.isfinite(means) & np.isfinite(errors) & (errors > 0)
    if not usable.any():
        return 1.0
    means, errors, resampled = means[usable], errors[usable], resampled[:, usable]
    statistic = max(float(np.max(means / errors)), 0.0)
    bar = np.sqrt(2 * np.log(np.log(instruments))) if instruments > 3 else 0.0
    centre = np.where(means >= -bar * errors, means, 0.0)
    chance = np.nanmax((resampled - centre) / errors, axis=1)
    chance = np.maximum(np.nan_to_num(chance, nan=0.0), 0.0)
    return float(np.mean(chance >= statistic))


def analyse(sums: np.ndarray, counts: np.ndarray | None = None, resamples: int = RESAMPLES,
            seed: int = SEED, level: float = LEVEL) -> Analysis:
    """Means, intervals, the best setting and the chance test in one pass
    over one set of resamples."""
    means, resampled = bootstrap_means(sums, counts, resamples, seed)
    low, high = intervals(resampled, level)
    best = int(np.nanargmax(means)) if np.isfinite(means).any() else -1
    instruments = np.shape(sums)[0]
    chance = chance_p(means, resampled, instruments) if instruments >= MIN_INSTRUMENTS else None
    return Analysis(means, low, high, best, chance, resamples)
