"""Forward validation over the run history: before each run, choose the
settings that did best on the runs before it, then see how they do on it.

Contract: arrays of shape (runs, settings), runs oldest first.
`in_sums`/`in_counts`: per run, the sum of the settings' row ROI and the
number of rows (what each run reported). `out_sums`/`out_counts`: per run,
the sum of ROI of the trades that entered after the previous run's stamp
(new data, not seen before) and the number of rows it is averaged over.
Row 0 of the `out_` arrays is not used. Settings missing from a run have 0
rows there.
"""

from dataclasses import dataclass

import numpy as np
import pandas as pd


@dataclass
class ForwardLine:
    """One run scored on the choice made before it: the columns of the
    chosen settings, the mean of their means before (in sample) and on this
    run (out of sample), their ranks among all settings on this run (1 is
    best) and the rank correlation of all settings between the two."""

    run: str
    chosen: list
    in_sample_mean: float
    out_of_sample_mean: float
    out_of_sample_ranks: list
    rank_correlation: float


def rank_correlation(a: np.ndarray, b: np.ndarray) -> float:
    """Spearman's correlation over the pairs where both are numbers; NaN
    with fewer than 3 pairs or a constant side."""
    both = np.isfinite(a) & np.isfinite(b)
    if both.sum() < 3:
        return float("nan")
    ra = pd.Series(a[both]).rank().to_numpy()
    rb = pd.Series(b[both]).rank().to_numpy()
    if ra.std() == 0 or rb.std() == 0:
        return float("nan")
    return float(np.corrcoef(ra, rb)[0, 1])


def _means(sums: np.ndarray, counts: np.ndarray) -> np.ndarray:
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(counts > 0, sums / np.where(counts > 0, counts, 1), np.nan)


def _distinct(ranked: list[int], sums: np.ndarray, counts: np.ndarray, top: int) -> list[int]:
    """The first `top` of `ranked` whose columns of `sums` and `counts` differ
    from those of every setting taken before them."""
    taken: list[int] = []
    for k in ranked:
        if not any(np.array_equal(sums[:, k], sums[:, c]) and np.array_equal(counts[:, k], counts[:, c])
                   for c in taken):
            taken.append(k)
            if len(taken) == top:
                break
    return taken


def validate(in_sums: np.ndarray, in_counts: np.ndarray, out_sums: np.ndarray,
             out_counts: np.ndarray, runs: list, top: int) -> list[ForwardLine]:
    """One ForwardLine per run after the first. Ties in sample go to the
    setting with the lower column; settings whose earlier results match an
    already chosen one's run by run (thresholds that accepted the same
    entries) are one choice, not several; ranks out of sample count the
    settings strictly better plus one."""
    lines = []
    for j in range(1, len(runs)):
        before = _means(in_sums[:j].sum(axis=0), in_counts[:j].sum(axis=0))
        after = _means(out_sums[j], out_counts[j])
        ranked = [int(k) for k in np.argsort(-np.nan_to_num(before, nan=-np.inf), kind="stable")
                  if np.isfinite(before[k])]
        chosen = _distinct(ranked, in_sums[:j], in_counts[:j], top)
        if not chosen:
            continue
        scored = after[np.isfinite(after)]
        ranks = [int((scored > after[k]).sum()) + 1 if np.isfinite(after[k]) else None
                 for k in chosen]
        lines.append(ForwardLine(
            run=runs[j], chosen=chosen, in_sample_mean=float(np.mean(before[chosen])),
            out_of_sample_mean=float(np.nanmean(after[chosen])) if np.isfinite(after[chosen]).any()
            else float("nan"),
            out_of_sample_ranks=ranks, rank_correlation=rank_correlation(before, after)))
    return lines
