"""How sure each line of the leaderboard is on its own: bootstrap intervals
of each setting's mean ROI. Whether any setting beats chance, counting all
the settings tried, is inference.py's question.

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


@dataclass
class Analysis:
    """Per setting (in the order of the inputs' columns): `means`, the
    interval `low` and `high`; and the `resamples` drawn."""

    means: np.ndarray
    low: np.ndarray
    high: np.ndarray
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


def analyse(sums: np.ndarray, counts: np.ndarray | None = None, resamples: int = RESAMPLES,
            seed: int = SEED, level: float = LEVEL) -> Analysis:
    """Means and their intervals from one set of resamples."""
    means, resampled = bootstrap_means(sums, counts, resamples, seed)
    low, high = intervals(resampled, level)
    return Analysis(means, low, high, resamples)
