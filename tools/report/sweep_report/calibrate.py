"""Measures the chance test (sweep_report.inference) on generated sweeps
whose truth is known, at every shape it is used on, and prints the table the
README gives.

Without an edge: how often the family test says "beats chance" (p < 0.05)
and how often the best line's simultaneous interval misses 0. With a
planted edge (every row of one setting gains POINTS): how often the
step-down test names that setting, and how often it names another.

Generated rows look like a real sweep's: 2 strategies x 8 thresholds x 7
bar sizes per instrument; per instrument, bar size and strategy 0-3 trades
(about half the rows have none, most at high thresholds), a higher threshold
keeping the trades whose confidence reaches it. A trade is a stop (-10), a
full take-profit (+14.95) or closed with the window at an ROI drawn from a
Student t with 3 degrees of freedom about the middle of the two, whose size
varies from instrument to instrument and bar size to bar size
(log-normal), plus a move shared by the instrument's trades of that bar and
run (the long strategy gains what the short one loses). Every trade's ROI
has mean 0 exactly, so without a planted edge every setting's true mean is
0. Downloads fail 1 % of the time (no rows for that bar size). Two kinds:

- `program`: as the program writes them. A close with the window never
  reached the stop or the last take-profit, so its ROI lies between them;
  a daily run repeats the previous run's trades of a bar size as often as
  their windows of 300 candles overlap (none at 1m, 92 % at 1h, 96 % at 2h).
- `heavy`: a harder case. Closes with the window are not bounded (tails on
  both sides), and runs are independent draws, so more runs give the
  bootstrap more to be wrong about.

With --calendar: the test over calendar periods (sweep_report.chance) on
distinct trades in calendar time (sweep_report.market), beside the
sign-flip test over instruments and arch's SPA with a fixed variance on the
same data, at every shape of instruments x daily runs and every kind of
market; then the power with a planted edge at 30 runs.

Usage: python3 -m sweep_report.calibrate [--sets 200] [--shapes 10x1,15x3] [--kinds program,heavy]
                                           [--edge-shapes 200x4,200x20] [--points 2]
       python3 -m sweep_report.calibrate --calendar [--sets 200] [--processes 6] [--block 4]
                                           [--period-hours 24] [--calendar-shapes 20x1,60x5]
                                           [--market-kinds "day move,corr 0.3"] [--trade-points 2]
"""

import argparse
import multiprocessing
import sys
from dataclasses import dataclass

import numpy as np
from arch.bootstrap import SPA

from sweep_report import arguments, chance, inference, market

BARS = 7
BAR_MINUTES = (1, 3, 5, 15, 30, 60, 120)
STRATEGIES = 2
THRESHOLDS = np.array([0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5])
SETTINGS = BARS * STRATEGIES * len(THRESHOLDS)
TRADE_COUNTS = np.array([0, 0, 0, 0, 1, 1, 1, 2, 3])
SLOTS = int(TRADE_COUNTS.max())
STOP, TAKE_PROFIT = -10.0, 14.95
# Closes with the window spread symmetrically about the middle of the stop
# and the take-profit; with these shares of stops and take-profits every
# trade's mean is exactly 0.
WINDOW_END_CENTRE = (STOP + TAKE_PROFIT) / 2
TAKE_PROFIT_SHARE = 0.25
STOP_SHARE = (TAKE_PROFIT * TAKE_PROFIT_SHARE + WINDOW_END_CENTRE * (1 - TAKE_PROFIT_SHARE)) / (
    WINDOW_END_CENTRE - STOP)
# Share of a run's window (300 candles) that the next day's run sees again.
OVERLAP = np.array([max(0.0, 1 - 1440 / (300 * minutes)) for minutes in BAR_MINUTES])
FAILURE_SHARE = 0.01
SHAPES = ((10, 1), (10, 3), (12, 1), (15, 1), (15, 3), (20, 1), (20, 5), (30, 2), (50, 1),
          (50, 5), (100, 10), (200, 1), (200, 4), (200, 20))
EDGE_SHAPES = ((200, 4), (200, 20))
# Where an edge is planted: strategy2_baseline at threshold 0.15, at 1h (the
# README's example; daily runs repeat most of its trades) and at 5m (they
# do not).
PLANTED = (5 * STRATEGIES + 1) * len(THRESHOLDS) + 2
PLANTED_AT = {"1h": PLANTED, "5m": (2 * STRATEGIES + 1) * len(THRESHOLDS) + 2}


@dataclass(frozen=True)
class Kind:
    """How a generated sweep is drawn: `bounded` keeps closes with the window
    between the stop and the take-profit; `overlap` repeats a run's trades
    in the next run as the windows overlap."""

    bounded: bool
    overlap: bool


KINDS = {"program": Kind(bounded=True, overlap=True), "heavy": Kind(bounded=False, overlap=False)}


def _round2(x: np.ndarray) -> np.ndarray:
    # Halves away from zero, as the program rounds.
    return np.sign(x) * np.floor(np.abs(x) * 100 + 0.5) / 100


def _trades(rng: np.random.Generator, runs: int, instruments: int,
            kind: Kind) -> tuple[np.ndarray, np.ndarray]:
    """(roi, confidence) of the trade slots, shape (runs, instruments, bars,
    strategies, slots); an empty slot has confidence 0, which no threshold
    keeps."""
    cell = (runs, instruments, BARS, STRATEGIES)
    shape = cell + (SLOTS,)
    scale = np.exp(rng.normal(np.log(4.0), 0.6, (1, instruments, BARS, 1, 1)))
    move = rng.normal(0.0, 1.0, (runs, instruments, BARS, 1, 1)) * np.array([1.0, -1.0])[:, None]
    close = scale * (rng.standard_t(3, shape) + move)
    if kind.bounded:
        # Symmetric about the centre, so the mean stays there.
        reach = WINDOW_END_CENTRE - STOP - 0.01
        close = np.clip(close, -reach, reach)
    draw = rng.random(shape)
    roi = np.where(draw < STOP_SHARE, STOP,
                   np.where(draw < STOP_SHARE + TAKE_PROFIT_SHARE, TAKE_PROFIT,
                            _round2(WINDOW_END_CENTRE + close)))
    live = np.arange(SLOTS) < rng.choice(TRADE_COUNTS, size=cell)[..., None]
    confidence = np.where(live, rng.uniform(0.1, 0.8, shape), 0.0)
    if kind.overlap:
        same = rng.random(cell) < OVERLAP[:, None]
        for run in range(1, runs):
            roi[run] = np.where(same[run][..., None], roi[run - 1], roi[run])
            confidence[run] = np.where(same[run][..., None], confidence[run - 1], confidence[run])
    return roi, confidence


def generate(rng: np.random.Generator, runs: int, instruments: int, kind: Kind = KINDS["program"],
             edge: dict[int, float] | None = None) -> tuple[np.ndarray, np.ndarray]:
    """(roi, present): the row ROI of a generated sweep, (runs, instruments,
    settings) with settings in the order bar size, strategy, threshold, and
    which rows exist; `edge` maps a setting's column to the points added to
    each of its rows."""
    roi, confidence = _trades(rng, runs, instruments, kind)
    taken = confidence[..., None] >= THRESHOLDS
    rows = _round2(np.where(taken, roi[..., None], 0.0).sum(axis=-2))
    rows = rows.reshape(runs, instruments, SETTINGS)
    for column, points in (edge or {}).items():
        rows[..., column] = _round2(rows[..., column] + points)
    failed = rng.random((runs, instruments, BARS)) < FAILURE_SHARE
    present = np.repeat(~failed, STRATEGIES * len(THRESHOLDS), axis=-1)
    return np.where(present, rows, 0.0), present


@dataclass(frozen=True)
class Measured:
    """Shares of the sets: `beats_chance` the family test below its level;
    `holds_zero` the best line's simultaneous interval holds 0 (counted as
    held where no interval is given); `named` the planted setting named by
    the step-down test; `others` any other setting named."""

    beats_chance: float
    holds_zero: float
    named: float
    others: float


def measure(runs: int, instruments: int, sets: int, kind: Kind, edge: dict[int, float] | None = None,
            seed: int = 1, draws: int = inference.DRAWS) -> Measured:
    """The tests over `sets` generated sweeps of one shape and kind, drawn
    from one generator seeded with `seed`."""
    rng = np.random.default_rng(seed)
    rejected = held = named = others = 0
    planted = np.zeros(SETTINGS, dtype=bool)
    planted[list(edge or {})] = True
    for k in range(sets):
        found = inference.analyse_runs(*generate(rng, runs, instruments, kind, edge), draws=draws,
                                       seed=seed * 100003 + k)
        rejected += found.chance_p is not None and found.chance_p < inference.FAMILY_LEVEL
        if found.best is not None and found.critical is not None:
            held += found.simultaneous_low[found.best] <= 0 <= found.simultaneous_high[found.best]
        else:
            held += 1
        named += bool(found.beats_chance[planted].all()) if edge else 0
        others += bool(found.beats_chance[~planted].any())
    return Measured(rejected / sets, held / sets, named / sets, others / sets)


CALENDAR_SHAPES = tuple((instruments, runs) for instruments in (20, 60, 200) for runs in (1, 5, 30))
CALENDAR_EDGE_RUNS = 30
CALENDAR_POINTS = 2.0


@dataclass(frozen=True)
class Calendar:
    """Shares of the sets: `tested` a test over periods was made;
    `beats_chance` it said so; `holds_zero` the best mean's simultaneous
    interval holds 0 (held where none is given); `old` the sign-flip test
    over instruments said "beats chance"; `fixed` arch's SPA (variance
    fixed, not re-estimated per resample) said so; `named` the planted
    setting named; `others` another one named. `periods` the median number
    of periods."""

    tested: float
    beats_chance: float
    holds_zero: float
    old: float
    fixed: float
    named: float
    others: float
    periods: float


def fixed_variance_p(periods: chance.Periods, block: int, reps: int, seed: int) -> float | None:
    """arch's SPA (consistent p-value) on the settings that take part,
    each divided by its standard error once: the studentisation arch
    offers, measured here beside the test that re-estimates it."""
    keep = np.array([reason is None for reason in chance.exclusions(periods)], dtype=bool)
    if periods.count < chance.MIN_PERIODS or not keep.any():
        return None
    values = periods.values[:, keep]
    errors = chance.block_errors(values, np.arange(periods.count) % block == 0)
    if not (errors > 0).all():
        return None
    spa = SPA(np.zeros(periods.count), -(values / errors), block_size=block, reps=reps,
              bootstrap="stationary", seed=seed)
    spa.compute()
    return float(spa.pvalues["consistent"])


def _calendar_counts(job: tuple) -> np.ndarray:
    runs, instruments, kind, sets, seed, edge, block, period_ms, reps, compare = job
    rng = np.random.default_rng(seed)
    planted = np.zeros(market.SETTINGS, dtype=bool)
    planted[list(edge or {})] = True
    counts = np.zeros(8)
    for k in range(sets):
        trades = market.generate(rng, runs, instruments, market.KINDS[kind], edge)
        periods = chance.period_matrix(trades.setting, trades.exit_ms, trades.roi, market.SETTINGS,
                                       instruments, period_ms)
        found = chance.analyse(periods, block=block, reps=reps, seed=seed * 7919 + k)
        tested = found.chance_p is not None
        counts[0] += tested
        counts[1] += tested and found.chance_p is not None and found.chance_p < inference.FAMILY_LEVEL
        top = int(np.nanargmax(np.where(np.isnan(found.t), -np.inf, found.means))) if tested else None
        counts[2] += (top is None or found.simultaneous_low[top] <= 0 <= found.simultaneous_high[top])
        if compare:
            old = inference.analyse(*market.instrument_sums(trades, instruments), seed=seed + k)
            counts[3] += old.chance_p is not None and old.chance_p < inference.FAMILY_LEVEL
            fixed = fixed_variance_p(periods, block, reps, seed * 7919 + k)
            counts[4] += fixed is not None and fixed < inference.FAMILY_LEVEL
        counts[5] += bool(edge) and bool(found.beats_chance[planted].all())
        counts[6] += bool(found.beats_chance[~planted].any())
        counts[7] += periods.count
    return counts


def measure_calendar(runs: int, instruments: int, sets: int, kind: str,
                     edge: dict[int, float] | None = None, seed: int = 1, block: int = chance.BLOCK,
                     period_ms: int = chance.PERIOD_MS, reps: int = chance.REPS, compare: bool = True,
                     processes: int = 1) -> Calendar:
    """The calendar test over `sets` generated sweeps of one shape and
    market kind, in `processes` processes (each its own seeded share)."""
    shares = min(processes, sets)
    jobs = [(runs, instruments, kind, sets // shares + (i < sets % shares), seed * 1000 + i, edge,
             block, period_ms, reps, compare) for i in range(shares)]
    if shares > 1:
        with multiprocessing.Pool(shares) as pool:
            total = np.sum(pool.map(_calendar_counts, jobs), axis=0)
    else:
        total = _calendar_counts(jobs[0])
    share = total / sets
    return Calendar(share[0], share[1], share[2], share[3], share[4], share[5], share[6], share[7])


def calendar_table(args: argparse.Namespace) -> None:
    """Prints the calendar test's table: level at every shape and kind,
    then power at CALENDAR_EDGE_RUNS runs."""
    period_ms = int(args.period_hours * 3_600_000)
    print(f"Calendar periods of {args.period_hours:g} h, stationary bootstrap with mean block "
          f"{args.block}, {args.sets} generated sweeps a line, {market.SETTINGS} settings, "
          f"no edge; family level {inference.FAMILY_LEVEL:.0%}.\n")
    print("| instruments x runs | kind | periods | test made | beats chance | best mean's "
          "simultaneous interval holds 0 | sign-flip test over instruments | arch's SPA, "
          "fixed variance |")
    print("|---|---|---|---|---|---|---|---|")
    for instruments, runs in args.calendar_shapes:
        for kind in args.market_kinds:
            found = measure_calendar(runs, instruments, args.sets, kind, block=args.block,
                                     period_ms=period_ms, processes=args.processes)
            print(f"| {instruments} x {runs} | {kind} | {found.periods:.0f} | {found.tested:.0%} | "
                  f"{found.beats_chance:.1%} | {found.holds_zero:.1%} | {found.old:.1%} | "
                  f"{found.fixed:.1%} |", flush=True)
    print(f"\nA planted edge of {args.trade_points:+g} points a trade on strategy2_baseline 0.15 "
          f"at 1h or 5m, {CALENDAR_EDGE_RUNS} daily runs, {args.sets} sweeps a line.\n")
    print("| instruments x runs | kind | bar | named | another setting named |")
    print("|---|---|---|---|---|")
    for instruments in sorted({shape[0] for shape in args.calendar_shapes}):
        for kind in args.market_kinds:
            for bar, column in PLANTED_AT.items():
                found = measure_calendar(CALENDAR_EDGE_RUNS, instruments, args.sets, kind,
                                         {column: args.trade_points}, seed=2, block=args.block,
                                         period_ms=period_ms, compare=False,
                                         processes=args.processes)
                print(f"| {instruments} x {CALENDAR_EDGE_RUNS} | {kind} | {bar} | {found.named:.1%} | "
                      f"{found.others:.1%} |", flush=True)


def _market_kinds(text: str) -> list[str]:
    names = text.split(",")
    for name in names:
        if name not in market.KINDS:
            raise argparse.ArgumentTypeError(f"unknown market kind {name!r} "
                                             f"(known: {', '.join(market.KINDS)})")
    return names


def _shape(text: str) -> tuple[int, int]:
    try:
        instruments, runs = (int(part) for part in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"not INSTRUMENTSxRUNS: {text!r}") from None
    if instruments < 1 or runs < 1:
        raise argparse.ArgumentTypeError(f"not INSTRUMENTSxRUNS with both at least 1: {text!r}")
    return instruments, runs


def _shapes(text: str) -> list[tuple[int, int]]:
    return [_shape(part) for part in text.split(",")]


def _kinds(text: str) -> list[str]:
    names = text.split(",")
    for name in names:
        if name not in KINDS:
            raise argparse.ArgumentTypeError(f"unknown kind {name!r} (known: {', '.join(KINDS)})")
    return names


def main(argv: list[str]) -> int:
    parser = arguments.Parser("calibrate", prog="python3 -m sweep_report.calibrate",
                        description=__doc__.splitlines()[0])
    parser.add_argument("--sets", type=int, default=200, help="generated sweeps per shape and kind")
    parser.add_argument("--shapes", type=_shapes, default=list(SHAPES),
                        help="INSTRUMENTSxRUNS,... of the sweeps without an edge")
    parser.add_argument("--kinds", type=_kinds, default=list(KINDS), help="program,heavy")
    parser.add_argument("--edge-shapes", type=_shapes, default=list(EDGE_SHAPES),
                        help="INSTRUMENTSxRUNS,... of the sweeps with a planted edge")
    parser.add_argument("--points", type=float, default=2.0, help="the planted edge per row")
    parser.add_argument("--calendar", action="store_true",
                        help="measure the test over calendar periods instead")
    parser.add_argument("--calendar-shapes", type=_shapes, default=list(CALENDAR_SHAPES),
                        help="INSTRUMENTSxRUNS,... of the calendar sweeps")
    parser.add_argument("--market-kinds", type=_market_kinds, default=list(market.KINDS),
                        help=",".join(market.KINDS))
    parser.add_argument("--block", type=int, default=chance.BLOCK, help="mean block length, periods")
    parser.add_argument("--period-hours", type=float, default=chance.PERIOD_MS / 3_600_000,
                        help="length of a period")
    parser.add_argument("--trade-points", type=float, default=CALENDAR_POINTS,
                        help="the planted edge per trade (--calendar)")
    parser.add_argument("--processes", type=int, default=6, help="processes for --calendar")
    args = parser.parse_args(argv)
    if args.sets < 1:
        parser.error("--sets must be at least 1")
    for name in ("points", "trade_points"):
        if not np.isfinite(getattr(args, name)):
            parser.error(f"--{name.replace('_', '-')} must be a finite number, not {getattr(args, name)}")
    for name in ("block", "processes"):
        if getattr(args, name) < 1:
            parser.error(f"--{name} must be at least 1")
    if not 0 < args.period_hours <= 24 * 7:
        parser.error(f"--period-hours must be above 0 and at most a week, not {args.period_hours}")
    if args.calendar:
        calendar_table(args)
        return 0
    print(f"Without an edge, {args.sets} generated sweeps per line; family level "
          f"{inference.FAMILY_LEVEL:.0%}, simultaneous intervals {inference.SIMULTANEOUS:.0%}.\n")
    print("| instruments x runs | kind | sets | beats chance | best line's simultaneous interval "
          "holds 0 |")
    print("|---|---|---|---|---|")
    for instruments, runs in args.shapes:
        for name in args.kinds:
            found = measure(runs, instruments, args.sets, KINDS[name])
            print(f"| {instruments} x {runs} | {name} | {args.sets} | {found.beats_chance:.1%} | "
                  f"{found.holds_zero:.1%} |", flush=True)
    print(f"\nA planted edge of {args.points:+g} points a row on strategy2_baseline 0.15 at 1h or "
          f"5m, {args.sets} generated sweeps per line. In `program` sweeps daily runs repeat "
          f"{OVERLAP[5]:.0%} of the trades of the run before at 1h and {OVERLAP[2]:.0%} at 5m, so "
          "at 1h more runs add little.\n")
    print("| instruments x runs | kind | bar | sets | named | another setting named |")
    print("|---|---|---|---|---|---|")
    for instruments, runs in args.edge_shapes:
        for name in args.kinds:
            for bar, column in PLANTED_AT.items():
                found = measure(runs, instruments, args.sets, KINDS[name], {column: args.points},
                                seed=2)
                print(f"| {instruments} x {runs} | {name} | {bar} | {args.sets} | {found.named:.1%} | "
                      f"{found.others:.1%} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
