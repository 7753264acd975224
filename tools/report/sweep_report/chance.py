"""Which settings beat chance when the unit is calendar time: the family
test over all settings, the settings it names one by one (step-down), and
intervals that hold for every setting at once, all from one bootstrap of
whole periods.

Why periods. Instruments move together: on a day the market rises most
long trades on most instruments gain. Flipping the signs of whole
instruments takes them as independent witnesses and crowns the market's
direction. Here each setting's result is a series over calendar periods
(PERIOD_MS, a UTC day): the ROI of its distinct trades that close in the
period, summed and divided by the instruments of the sweep ("ROI per
instrument a day", UNIT). The bootstrap draws whole periods, the same ones
for every setting, in blocks of mean length BLOCK periods (arch's
stationary bootstrap), so whatever moved all instruments in a period moves
all of them in every resample, and a move that lasts over days stays
together in most.

The test (Hansen's test for superior predictive ability, studentised in
every resample; Romano and Wolf's step-down from the same resamples). A
setting's statistic is its mean over the periods over its standard error,
from the sums of blocks of BLOCK periods. In each resample every setting's
mean is re-centred (Hansen's rule: a setting far below 0, t under
-sqrt(2 log log periods), stays as it is, so that hopeless settings do not
weaken the test) and divided by that resample's own standard error, from
the sums of the blocks it drew. The family's p-value is the share of
resamples whose largest statistic reaches the observed largest (the
observed counted as one more); the step-down names, in falling order, each
setting whose statistic beats the largest over itself and the settings
not yet named (inference.step_down). The simultaneous intervals are mean
+/- c x standard error, c the SIMULTANEOUS quantile of the largest
|resampled mean - mean| / its resample's error over the settings.

Why not arch's SPA and StepM themselves: in arch 8.0.0 they divide by a
standard error fixed once (the `studentize` flag only labels the result),
and over 112 settings and 20-60 periods that said "beats chance" in 8-15 %
of sweeps without an edge (calibrate --calendar, column "arch's SPA"); the
error re-estimated in each resample holds the level. arch gives the
resamples.

Too few periods. A setting takes part only with trades in at least
MIN_SETTING_PERIODS periods, and a test is made only over at least
MIN_PERIODS periods. Without a test there is no best; `note` says how many
periods the data cover and how many more daily runs are needed. `best` is
the highest mean among the settings named, None when none is.

API (numpy in, numpy out):
    period_matrix(setting, exit_ms, roi, settings, instruments, period_ms)
        -> Periods: values (periods x settings), trades per cell, first
        period's start. One entry per distinct trade and setting.
    from_cells(period, setting, roi_sum, trades, settings, instruments)
        -> the same from cells a query summed per period and setting.
    analyse(periods, block=BLOCK, reps=REPS, seed=SEED) -> Chance
    words: against(), sides_warning(), too_few_words(), stats_fields().
"""

from dataclasses import dataclass, replace

import numpy as np
from arch.bootstrap import StationaryBootstrap

from .inference import FAMILY_LEVEL, SIMULTANEOUS, step_down

DAY_MS = 86_400_000
# Chosen by calibration (python3 -m sweep_report.calibrate --calendar, with
# --block and --period-hours): periods of 6 h said "beats chance" in 15-30 %
# of sweeps of 200 instruments x 30 runs without an edge; mean blocks of 2
# days in 7.5 % of those whose market moves over days (trades held over
# several days share its moves); 4 days hold it too but name a planted edge
# less often.
PERIOD_MS = DAY_MS
BLOCK = 3
MIN_PERIODS = 20
MIN_SETTING_PERIODS = 10
REPS = 1000
SEED = 20260301
UNIT = "ROI per instrument a day"
# Spreads at or below this relative size are float noise, not variation.
FLAT_TOLERANCE = 1e-9


@dataclass(frozen=True)
class Periods:
    """One matrix per sweep: `values` (periods, settings) the ROI of the
    trades closing in each period over the instruments of the sweep;
    `trades` (periods, settings) how many trades that is; `start_ms` the
    first period's start; `period_ms` its length."""

    values: np.ndarray
    trades: np.ndarray
    start_ms: int
    period_ms: int

    @property
    def count(self) -> int:
        return int(self.values.shape[0])


def period_matrix(setting: np.ndarray, exit_ms: np.ndarray, roi: np.ndarray, settings: int,
                  instruments: int, period_ms: int = PERIOD_MS) -> Periods:
    """The per-period matrix of distinct trades: `setting` the column of
    each trade (0..settings-1), `exit_ms` when it closed (ms since the
    epoch), `roi` its ROI in percent; `instruments` the sweep's instruments,
    the slots every period's sum is divided by. Periods run from the one of
    the earliest close to the one of the latest, empty ones included."""
    exit_ms = np.asarray(exit_ms, dtype=np.int64)
    if period_ms < 1:
        raise ValueError("instruments and period_ms must be at least 1")
    return from_cells(exit_ms // period_ms, setting, roi, np.ones(exit_ms.shape, dtype=np.int64),
                      settings, instruments, period_ms)


def from_cells(period: np.ndarray, setting: np.ndarray, roi_sum: np.ndarray, trades: np.ndarray,
               settings: int, instruments: int, period_ms: int = PERIOD_MS) -> Periods:
    """The same matrix from cells already summed (by a query grouping the
    distinct trades by exit_time // period_ms and setting): `period` that
    number, `setting` the column, `roi_sum` and `trades` the cell's ROI sum
    and trade count. Cells of one period and setting add up."""
    period = np.asarray(period, dtype=np.int64)
    setting = np.asarray(setting, dtype=np.int64)
    roi_sum = np.asarray(roi_sum, dtype=np.float64)
    trades = np.asarray(trades, dtype=np.int64)
    if not (period.shape == setting.shape == roi_sum.shape == trades.shape) or setting.ndim != 1:
        raise ValueError("the columns must be one-dimensional, one entry per trade or cell")
    if instruments < 1 or period_ms < 1:
        raise ValueError("instruments and period_ms must be at least 1")
    if len(setting) and (setting.min() < 0 or setting.max() >= settings):
        raise ValueError(f"setting columns must lie in 0..{settings - 1}")
    if not np.isfinite(roi_sum).all() or (trades < 0).any():
        raise ValueError("roi must be finite and trade counts not negative")
    if not len(setting):
        return Periods(np.zeros((0, settings)), np.zeros((0, settings), dtype=np.int64), 0, period_ms)
    first = int(period.min())
    row = period - first
    count = int(row.max()) + 1
    cell = row * settings + setting
    sums = np.bincount(cell, weights=roi_sum, minlength=count * settings).reshape(count, settings)
    counts = np.bincount(cell, weights=trades, minlength=count * settings).reshape(count, settings)
    return Periods(sums / instruments, counts.astype(np.int64), first * period_ms, period_ms)


@dataclass(frozen=True)
class Chance:
    """The tests over one Periods matrix. Per setting (input column order):
    `means` mean per period; `errors` its standard error and `t` = means /
    errors (NaN where left out); `periods_traded` periods with a trade;
    `excluded` None or why the setting takes no part; `p_adjusted` its
    step-down p-value; `beats_chance` named by the step-down test (p_adjusted
    below FAMILY_LEVEL); `simultaneous_low`, `simultaneous_high` (NaN
    where left out or no test). Over all: `periods`, `block`, `period_ms`;
    `chance_p` the family test's p-value (None without a test, the reason in
    `note`); `best` the highest mean among the settings that beat chance,
    None when none does; `critical` the intervals' multiplier."""

    means: np.ndarray
    errors: np.ndarray
    t: np.ndarray
    periods_traded: np.ndarray
    excluded: list[str | None]
    p_adjusted: np.ndarray
    beats_chance: np.ndarray
    simultaneous_low: np.ndarray
    simultaneous_high: np.ndarray
    periods: int
    block: int
    period_ms: int
    chance_p: float | None
    best: int | None
    critical: float | None
    note: str | None
    reps: int


def _periods_word(count: int, period_ms: int) -> str:
    if period_ms == DAY_MS:
        return f"{count} day{'s' if count != 1 else ''}"
    hours = period_ms / 3_600_000
    return f"{count} period{'s' if count != 1 else ''} of {hours:g} h"


def exclusions(periods: Periods, min_setting_periods: int = MIN_SETTING_PERIODS) -> list[str | None]:
    """Per setting: None if it takes part, else why not."""
    traded = (periods.trades > 0).sum(axis=0)
    reasons: list[str | None] = []
    for k in range(periods.values.shape[1]):
        n = int(traded[k])
        column = periods.values[:, k]
        if n == 0:
            reasons.append("no trades")
        elif n < min_setting_periods:
            more = runs_needed(n, min_setting_periods, periods.period_ms)
            reasons.append(f"trades close in {_periods_word(n, periods.period_ms)}, fewer than the "
                           f"{min_setting_periods} a test against chance needs (about {more} more "
                           f"daily run{'s' if more != 1 else ''})")
        elif np.ptp(column) <= FLAT_TOLERANCE * np.max(np.abs(column)):
            reasons.append("the same result in every period, so there is no spread to measure it "
                           "against")
        else:
            reasons.append(None)
    return reasons


def draws(count: int, block: int, reps: int, seed: int) -> np.ndarray:
    """(reps, count): the periods of each resample of arch's stationary
    bootstrap with mean block length `block`, seeded with `seed`."""
    bootstrap = StationaryBootstrap(block, np.zeros(count), seed=seed)
    return np.array([np.asarray(bootstrap.index) for _ in bootstrap.bootstrap(reps)], dtype=np.int64)


def block_errors(values: np.ndarray, starts: np.ndarray) -> np.ndarray:
    """Standard errors of the columns' means from their blocks' sums:
    `starts` marks the rows that open a block. sqrt(sum over blocks of
    (block sum - length x mean)^2) / rows, which with blocks of one row is
    the plain standard error (without the n - 1)."""
    opens = np.flatnonzero(starts)
    sums = np.add.reduceat(values, opens, axis=0)
    lengths = np.diff(np.append(opens, len(values))).astype(np.float64)[:, None]
    return np.sqrt(((sums - lengths * values.mean(axis=0)) ** 2).sum(axis=0)) / len(values)


def resampled_t(values: np.ndarray, centre: np.ndarray, indices: np.ndarray) -> np.ndarray:
    """(reps, columns): (resampled mean - centre) / its resample's own
    standard error, from each resample's blocks; NaN where a resample's
    column does not vary."""
    count = values.shape[0]
    out = np.empty((len(indices), values.shape[1]))
    for i, rows in enumerate(indices):
        starts = np.ones(count, dtype=bool)
        starts[1:] = rows[1:] != (rows[:-1] + 1) % count
        drawn = values[rows]
        with np.errstate(divide="ignore", invalid="ignore"):
            out[i] = (drawn.mean(axis=0) - centre) / block_errors(drawn, starts)
    out[~np.isfinite(out)] = np.nan
    return out


def analyse(periods: Periods, block: int = BLOCK, reps: int = REPS, seed: int = SEED,
            min_periods: int = MIN_PERIODS,
            min_setting_periods: int = MIN_SETTING_PERIODS) -> Chance:
    """The family test, the step-down list and the simultaneous intervals
    of a Periods matrix (see the module's docstring)."""
    if block < 1 or reps < 1:
        raise ValueError("block and reps must be at least 1")
    values = np.asarray(periods.values, dtype=np.float64)
    count, settings = values.shape
    with np.errstate(invalid="ignore"):
        means = values.mean(axis=0) if count else np.full(settings, np.nan)
    traded = (periods.trades > 0).sum(axis=0)
    excluded = exclusions(periods, min_setting_periods)
    keep = np.array([reason is None for reason in excluded], dtype=bool)
    nan = np.full(settings, np.nan)
    empty = Chance(means, nan.copy(), nan.copy(), traded, excluded, nan.copy(),
                   np.zeros(settings, dtype=bool),
                   nan.copy(), nan.copy(), count, block, periods.period_ms, None, None, None, None, reps)
    if count < min_periods:
        return _with_note(empty, too_few_words(count, min_periods, periods.period_ms))
    if not keep.any():
        return _with_note(empty, f"no setting has trades in {min_setting_periods} or more of the "
                                 f"{_periods_word(count, periods.period_ms)} (see each setting's "
                                 "reason)")
    starts = np.arange(count) % block == 0
    # Blocks whose sums all equal their share of the mean leave no spread.
    for k in np.flatnonzero(keep):
        if not block_errors(values[:, [k]], starts)[0] > 0:
            excluded[k] = "no spread between its blocks of periods to measure it against"
            keep[k] = False
    if not keep.any():
        return _with_note(empty, "no setting has a spread between periods to measure it against")
    kept = values[:, keep]
    mean = kept.mean(axis=0)
    errors = block_errors(kept, starts)
    t = mean / errors
    # Hansen's re-centring: a setting far below 0 stays where it is, so
    # that settings without a chance of being best do not weaken the test.
    centre = np.where(t >= -np.sqrt(2 * np.log(np.log(max(count, 3)))), mean, 0.0)
    indices = draws(count, block, reps, seed)
    null = np.nan_to_num(resampled_t(kept, centre, indices), nan=-np.inf)
    adjusted, chance_p = step_down(t, null, exhaustive=False)
    # A resample in which a setting does not vary says nothing of its spread.
    spread = np.nan_to_num(np.abs(resampled_t(kept, mean, indices)), nan=0.0)
    critical = float(np.quantile(spread.max(axis=1), SIMULTANEOUS, method="higher"))

    named = np.zeros(settings, dtype=bool)
    named[keep] = adjusted < FAMILY_LEVEL
    error_all, t_all, p_all, low, high = nan.copy(), nan.copy(), nan.copy(), nan.copy(), nan.copy()
    error_all[keep], t_all[keep], p_all[keep] = errors, t, adjusted
    low[keep] = mean - critical * errors
    high[keep] = mean + critical * errors
    best = int(np.flatnonzero(named)[np.argmax(means[named])]) if named.any() else None
    return Chance(means, error_all, t_all, traded, excluded, p_all, named, low, high, count, block,
                  periods.period_ms, chance_p, best, critical, None, reps)


def _with_note(chance: Chance, note: str) -> Chance:
    return replace(chance, note=note)


def runs_needed(periods: int, min_periods: int = MIN_PERIODS, period_ms: int = PERIOD_MS) -> int:
    """Daily runs more than the data hold that the test would need: each
    daily run adds a day of closes."""
    per_run = max(1, DAY_MS // period_ms)
    return max(0, -(-(min_periods - periods) // per_run))


def too_few_words(periods: int, min_periods: int = MIN_PERIODS, period_ms: int = PERIOD_MS) -> str:
    """Why no test is made: how many periods the trades cover and how many
    more daily runs a test would need."""
    more = runs_needed(periods, min_periods, period_ms)
    return (f"no test against chance and no best: the trades close over "
            f"{_periods_word(periods, period_ms)}, and the test needs at least "
            f"{_periods_word(min_periods, period_ms)} to hold its level ({more} more daily "
            f"run{'s' if more != 1 else ''})")


def against(chance: Chance) -> str:
    """What the test is against, in words."""
    return (f"The test is against the P&L over these {_periods_word(chance.periods, chance.period_ms)} "
            f"({UNIT}, whole days drawn again in blocks of {chance.block} on average, the same days "
            "for every setting): the market's move over these days is part of it, so a setting "
            "that beats chance may have ridden that move.")


def sides_warning(sides: list[str]) -> str | None:
    """`sides` the side (LONG or SHORT) of each setting that beats chance:
    words when both sides are named or all share one side, since a market
    move can do either; None when none beats chance."""
    if not sides:
        return None
    if len(set(sides)) > 1:
        return ("Both long and short settings beat chance: a market that moved one way and then "
                "the other over these days can do this.")
    way = "rose" if sides[0] == "LONG" else "fell"
    who = "Every setting that beats chance is" if len(sides) > 1 else "The setting that beats chance is"
    return f"{who} {sides[0].lower()}: a market that {way} over these days can do this."


def stats_fields(chance: Chance) -> dict:
    """The members --stats-json gives about the unit of the test."""
    return {"chance_periods": chance.periods, "chance_period_hours": chance.period_ms / 3_600_000,
            "chance_block": chance.block, "chance_unit": UNIT}
