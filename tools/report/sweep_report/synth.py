"""Writes a synthetic result file (and optionally its trade file) in the
program's exact line format, for measuring and exercising the report on
sizes that a real sweep takes hours to produce, and for checking its
statistics where the truth is known.

The metrics are made from generated trades with the program's own rules
(two-decimal trade ROIs, wins above 0, drawdown measured once the cumulative
ROI has been above 0), so the file is internally consistent. Trade ROIs
have a true mean of 0 (like prices that are random walks): no setting has an
edge unless one is planted with --edge, which gives every row of that
setting one more trade of +POINTS.

Lines are written by records' writer, over the grid of grid.py.

Usage: python3 -m sweep_report.synth --rows 1000000 -o big.jsonl [--trades-out t.jsonl]
       python3 -m sweep_report.synth --runs 4 --instruments-per-run 40 \
           --edge strategy2_baseline/1h/0.15=2 -o s.jsonl
       python3 -m sweep_report.synth --runs 365 --max-trades 7 --store year/   (a year, into a store)
(from tools/report, or with it on PYTHONPATH)
"""

import argparse
import datetime
import sys
from dataclasses import dataclass
from typing import TextIO

import numpy as np
import pandas as pd

from . import arguments, checks, ingest, records, store
from .grid import CANDLES, INTERVALS, STRATEGIES, THRESHOLDS

BAR_MINUTES = tuple(records.bar_order(i) for i in INTERVALS)
FIRST_RUN = datetime.datetime(2026, 3, 1, 6, 0, 0, tzinfo=datetime.UTC)
TRADE_COUNTS = (0, 0, 0, 0, 1, 1, 1, 2, 3)  # about one a row, as in real sweeps
FAILURES = (
    "okx code=50011 msg=Too Many Requests",
    "http 503 <html><head><title>503 Service Unavailable",
    "candles too few: 79",
)
SOURCE = "sweep_report.synth"


def round2(x: np.ndarray | float) -> np.ndarray:
    # Halves away from zero, as the program rounds.
    x = np.asarray(x, dtype=np.float64)
    return np.sign(x) * np.floor(np.abs(x) * 100 + 0.5) / 100


def setting_index(strategy: str, interval: str, threshold: float) -> int:
    """Column of a setting in row_rois' last axis."""
    return ((INTERVALS.index(interval) * len(STRATEGIES) + STRATEGIES.index(strategy))
            * len(THRESHOLDS) + THRESHOLDS.index(threshold))


@dataclass
class Trades:
    """Trades per instrument, bar size and strategy at the lowest threshold,
    in slots (as many as a draw allows): arrays of shape (..., intervals,
    strategies, slots);
    `live` marks the slots that hold a trade. A higher threshold keeps the
    trades whose confidence reaches it."""

    live: np.ndarray
    roi: np.ndarray
    reason: np.ndarray  # 0 stop_loss, 1 tp_full, 2 end_of_window
    confidence: np.ndarray
    entry: np.ndarray
    hold: np.ndarray
    mfe: np.ndarray
    mae: np.ndarray


REASONS = records.EXIT_REASONS


def draw(rng: np.random.Generator, shape: tuple = (), counts: tuple = TRADE_COUNTS) -> Trades:
    """Trades for every instrument of `shape`, as many per instrument, bar
    size and strategy as a draw from `counts`. Stops (-10) come 40 % of the
    time, full take-profits (+14.95) 25 %, and the rest end with the window
    between -9.25 and +10.75: the mean is 0."""
    slots = max(counts)
    step = 210 // slots  # entries stay between bar 30 and bar 240
    full = tuple(shape) + (len(INTERVALS), len(STRATEGIES), slots)
    count = rng.choice(counts, size=full[:-1])
    kind = rng.random(full)
    reason = np.where(kind < 0.40, 0, np.where(kind < 0.65, 1, 2))
    roi = np.where(reason == 0, -10.0, np.where(reason == 1, 14.95,
                                                 round2(rng.uniform(-9.25, 10.75, full))))
    hold = rng.integers(1, 61, full)
    return Trades(
        live=np.arange(slots) < count[..., None], roi=roi, reason=reason,
        confidence=rng.uniform(0.1, 0.8, full),
        # Distinct and rising: a row's trades follow each other.
        entry=30 + np.arange(slots) * step + rng.integers(0, step, full),
        hold=hold, mfe=round2(np.maximum(roi, 0) + rng.uniform(0, 6, full)),
        mae=round2(np.minimum(roi, 0) - rng.uniform(0, 6, full)))


def kept(trades: Trades) -> np.ndarray:
    """(..., intervals, strategies, slots, thresholds): which trades each
    threshold keeps."""
    levels = np.array(THRESHOLDS)
    return trades.live[..., None] & (trades.confidence[..., None] >= levels)


def row_rois(trades: Trades, edge: dict | None = None) -> np.ndarray:
    """Realised ROI of every result row, shape (..., settings) with the
    settings in setting_index order; `edge` maps a setting_index to the
    points added to each of its rows."""
    sums = np.where(kept(trades), trades.roi[..., None], 0.0).sum(axis=-2)
    rois = round2(sums.reshape(sums.shape[:-3] + (-1,)))
    for column, points in (edge or {}).items():
        rois[..., column] = round2(rois[..., column] + points)
    return rois


def metrics(rois: list) -> tuple:
    wins = sum(1 for r in rois if r > 0)
    total = 0.0
    equity = peak = dd = 0.0
    for r in rois:
        total += r
        equity += r
        peak = max(peak, equity)
        if peak > 0 and peak - equity > dd:
            dd = peak - equity
    rate = checks.win_rate(wins, len(rois))
    return len(rois), wins, len(rois) - wins, rate, float(round2(total)), float(round2(dd))


def parse_edge(text: str) -> tuple[int, float]:
    """"STRATEGY/INTERVAL/THRESHOLD=POINTS" -> (setting_index, points)."""
    try:
        setting, points = text.split("=")
        strategy, interval, threshold = setting.split("/")
        return setting_index(strategy, interval, float(threshold)), float(points)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"not STRATEGY/INTERVAL/THRESHOLD=POINTS with a known setting: {text!r}") from None


def parse_quiet(text: str) -> tuple[int, int, float]:
    """"STRATEGY/INTERVAL/THRESHOLD" -> (interval, strategy, threshold)."""
    try:
        strategy, interval, threshold = text.split("/")
        setting_index(strategy, interval, float(threshold))
        return INTERVALS.index(interval), STRATEGIES.index(strategy), float(threshold)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"not STRATEGY/INTERVAL/THRESHOLD with a known setting: {text!r}") from None


def silence(trades: Trades, quiet: list[tuple[int, int, float]]) -> Trades:
    """`trades` with no confidence of a quiet strategy and bar size reaching
    its threshold: that threshold and those above it never trade."""
    for interval, strategy, threshold in quiet:
        below = np.nextafter(threshold, 0.0)
        trades.confidence[..., interval, strategy, :] = np.minimum(
            trades.confidence[..., interval, strategy, :], below)
    return trades


def write(args: argparse.Namespace) -> None:
    rng = np.random.default_rng(args.seed)
    edge = dict(args.edge)
    limit = args.rows if args.rows is not None else float("inf")
    runs = args.runs if args.runs is not None else sys.maxsize
    written = 0
    with open(args.output, "w", encoding="utf-8") as out, \
            open(args.trades_out or "/dev/null", "w", encoding="utf-8") as trade_out:
        for run in range(runs):
            start = FIRST_RUN + datetime.timedelta(days=run)
            run_at = start.strftime("%Y-%m-%dT%H:%M:%SZ")
            for number_in_run in range(args.instruments_per_run):
                if written >= limit:
                    return
                host = f"node{number_in_run % args.shards:02d}"
                inst = f"SIM{number_in_run:05d}-USDT-SWAP"
                head = (run_at, host, records.PROVIDER, inst)
                written = write_instrument(out, trade_out if args.trades_out else None, head, start,
                                           silence(draw(rng, (), args.counts), args.quiet), rng, edge,
                                           args.failure_share,
                                           written, limit)


def write_instrument(out: TextIO, trade_out: TextIO | None, head: tuple, start: datetime.datetime,
                     trades: Trades, rng: np.random.Generator, edge: dict, failure_share: float,
                     written: int, limit: float) -> int:
    """Writes one instrument's rows (and trades); returns the rows written so far."""
    keep = kept(trades)
    for i, interval in enumerate(INTERVALS):
        if written >= limit:
            break
        if rng.random() < failure_share:
            out.write(records.result_line((*head, interval, "", 0, 0), (0,) * 6,
                                          error=FAILURES[rng.integers(len(FAILURES))]) + "\n")
            written += 1
            continue
        for s, strategy in enumerate(STRATEGIES):
            for t, threshold in enumerate(THRESHOLDS):
                if written >= limit:
                    break
                slots = np.flatnonzero(keep[i, s, :, t])
                chosen = [(float(trades.roi[i, s, k]), REASONS[trades.reason[i, s, k]],
                           int(trades.entry[i, s, k]), int(trades.hold[i, s, k]),
                           float(trades.confidence[i, s, k]), float(trades.mfe[i, s, k]),
                           float(trades.mae[i, s, k])) for k in slots]
                points = edge.get(setting_index(strategy, interval, threshold))
                if points is not None:
                    # Late in the window, so it is new data for the next run too.
                    chosen.append((points, "end_of_window", CANDLES - 2, 1, 0.8,
                                   max(points, 0.0), min(points, 0.0)))
                n, wins, losses, rate, roi, dd = metrics([c[0] for c in chosen])
                out.write(records.result_line((*head, interval, strategy, threshold, CANDLES),
                                              (n, wins, losses, rate, roi, dd)) + "\n")
                written += 1
                if trade_out:
                    write_trades(trade_out, head, start, interval, strategy, threshold, chosen)
    return written


def write_trades(out: TextIO, head: tuple, start: datetime.datetime, interval: str, strategy: str,
                 threshold: float, trades: list) -> None:
    side = "LONG" if strategy == STRATEGIES[0] else "SHORT"
    bar_ms = BAR_MINUTES[INTERVALS.index(interval)] * 60000
    # The window's last candle is the one forming at the run's start.
    first_ms = int(start.timestamp()) * 1000 // bar_ms * bar_ms - (CANDLES - 1) * bar_ms
    for roi, reason, entry, hold, conf, mfe, mae in trades:
        leave = min(entry + hold, CANDLES - 1)
        out.write(records.trade_line((
            *head, interval, strategy, threshold, side, first_ms + entry * bar_ms,
            first_ms + leave * bar_ms, entry, leave, leave - entry, 100, round2(100 + roi / 5), 35.5,
            0.0012, 0.0004, round(conf, 4), mfe, mae, roi, 3 if reason == "tp_full" else 0,
            reason)) + "\n")


def main(argv: list[str]) -> None:
    parser = arguments.Parser("synth", prog="python3 -m sweep_report.synth",
                                     description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--rows", type=int, help="stop after this many result lines")
    parser.add_argument("--runs", type=int, help="runs to write, one day apart (default: as many "
                                                 "as --rows needs)")
    parser.add_argument("-o", "--output", help="result file")
    parser.add_argument("--store", metavar="DIR",
                        help="write the runs straight into this history store instead (fast: "
                             "no JSON lines; for measuring the report at a year's scale)")
    parser.add_argument("--max-trades", type=int, metavar="N",
                        help="trades per instrument, bar size and strategy drawn evenly from 0 "
                             "to N (default: about one a row, as in real sweeps)")
    parser.add_argument("--trades-out", help="also write the trade file")
    parser.add_argument("--shards", type=int, default=1, help="hosts the instruments are spread over")
    parser.add_argument("--instruments-per-run", type=int, default=250,
                        help="instruments of one run; further ones go into a run one day later")
    parser.add_argument("--failure-share", type=float, default=0.01,
                        help="share of downloads that fail")
    parser.add_argument("--edge", type=parse_edge, action="append", default=[],
                        metavar="STRATEGY/INTERVAL/THRESHOLD=POINTS",
                        help="plant a real edge: every row of the setting gains a trade of POINTS")
    parser.add_argument("--quiet", type=parse_quiet, action="append", default=[],
                        metavar="STRATEGY/INTERVAL/THRESHOLD",
                        help="a setting that never trades, nor do the higher thresholds of its "
                             "strategy and bar size")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    if args.rows is None and args.runs is None:
        parser.error("give --rows, --runs or both")
    if (args.output is None) == (args.store is None):
        parser.error("give -o FILE or --store DIR")
    args.counts = tuple(range(args.max_trades + 1)) if args.max_trades else TRADE_COUNTS
    if args.store:
        if args.runs is None or args.rows is not None or args.edge or args.quiet:
            parser.error("--store takes --runs, and neither --rows, --edge nor --quiet")
        write_store(args)
    else:
        write(args)


# Runs handed to the store at once: larger batches mean fewer files.
STORE_BATCH = 8


def write_store(args: argparse.Namespace) -> None:
    """Writes args.runs runs of args.instruments_per_run instruments straight
    into the store args.store, through the store's own writer."""
    rng = np.random.default_rng(args.seed)
    con = store.connect()
    directory = store.check_directory(args.store)
    for first in range(0, args.runs, STORE_BATCH):
        parts = [run_frames(rng, run, args) for run in range(first, min(first + STORE_BATCH, args.runs))]
        frames = {table: pd.concat([p[i] for p in parts], ignore_index=True)
                  for i, table in enumerate(store.TABLES)}
        for frame in frames.values():
            frame["ord"] = np.arange(len(frame), dtype=np.int64)
            frame["source"] = SOURCE
            frame["run_id"] = None
        ingest.write(con, directory, frames)


def run_frames(rng: np.random.Generator, run: int, args: argparse.Namespace) -> tuple:
    """(results, trades) of one run as frames with the store's columns, made
    with the same draws and rules as the JSON lines."""
    start = FIRST_RUN + datetime.timedelta(days=run)
    count = args.instruments_per_run
    trades = draw(rng, (count,), args.counts)
    keep = kept(trades)  # (instrument, bar, strategy, slot, threshold)
    failed = rng.random((count, len(INTERVALS))) < args.failure_share
    failure_text = rng.integers(len(FAILURES), size=failed.shape)

    roi = np.where(keep, trades.roi[..., None], 0.0)
    equity = np.cumsum(roi, axis=3)
    peak = np.maximum.accumulate(np.maximum(equity, 0.0), axis=3)
    drawdown = round2(np.where(peak > 0, peak - equity, 0.0).max(axis=3))
    n = keep.sum(axis=3)
    wins = (keep & (trades.roi[..., None] > 0)).sum(axis=3)
    total = round2(roi.sum(axis=3))
    rate = checks.win_rates(wins, n)

    # Result rows: every setting of every download that worked, one row per
    # failed download.
    inst, bar, strat, thr = np.nonzero(~failed[:, :, None, None] & np.ones(n.shape, bool))
    fi, fb = np.nonzero(failed)
    names = np.array([f"SIM{i:05d}-USDT-SWAP" for i in range(count)], dtype=object)
    hosts = np.array([f"node{i % args.shards:02d}" for i in range(count)], dtype=object)
    levels = np.array(THRESHOLDS)
    run_at = start.strftime("%Y-%m-%dT%H:%M:%SZ")
    pick = (inst, bar, strat, thr)
    results = pd.DataFrame({
        "run_at": run_at,
        "host": np.concatenate([hosts[inst], hosts[fi]]),
        "inst_id": np.concatenate([names[inst], names[fi]]),
        "interval": np.concatenate([np.array(INTERVALS, dtype=object)[bar],
                                    np.array(INTERVALS, dtype=object)[fb]]),
        "strategy": np.concatenate([np.array(STRATEGIES, dtype=object)[strat],
                                    np.full(len(fi), "", dtype=object)]),
        "threshold": np.concatenate([levels[thr], np.zeros(len(fi))]),
        "candles": np.concatenate([np.full(len(inst), CANDLES), np.zeros(len(fi), np.int64)]),
        "trades": np.concatenate([n[pick], np.zeros(len(fi), np.int64)]),
        "wins": np.concatenate([wins[pick], np.zeros(len(fi), np.int64)]),
        "losses": np.concatenate([n[pick] - wins[pick], np.zeros(len(fi), np.int64)]),
        "win_rate": np.concatenate([rate[pick], np.zeros(len(fi))]),
        "realized_roi_pct": np.concatenate([total[pick], np.zeros(len(fi))]),
        "max_drawdown_pct": np.concatenate([drawdown[pick], np.zeros(len(fi))]),
        "error": np.concatenate([np.full(len(inst), None, dtype=object),
                                 np.array(FAILURES, dtype=object)[failure_text[fi, fb]]]),
    })

    ti, tb, ts, tk, tt = np.nonzero(keep & ~failed[:, :, None, None, None])
    bar_ms = np.array(BAR_MINUTES, dtype=np.int64)[tb] * 60000
    first_ms = int(start.timestamp()) * 1000 // bar_ms * bar_ms - (CANDLES - 1) * bar_ms
    entry = trades.entry[ti, tb, ts, tk]
    leave = np.minimum(entry + trades.hold[ti, tb, ts, tk], CANDLES - 1)
    t_roi = trades.roi[ti, tb, ts, tk]
    reason = trades.reason[ti, tb, ts, tk]
    trade_frame = pd.DataFrame({
        "run_at": run_at, "host": hosts[ti], "inst_id": names[ti],
        "interval": np.array(INTERVALS, dtype=object)[tb],
        "strategy": np.array(STRATEGIES, dtype=object)[ts], "threshold": levels[tt],
        "side": np.array(("LONG", "SHORT"), dtype=object)[ts],
        "entry_time": first_ms + entry * bar_ms, "exit_time": first_ms + leave * bar_ms,
        "entry_index": entry, "exit_index": leave, "hold_bars": leave - entry,
        "entry_price": 100.0, "exit_price": round2(100 + t_roi / 5), "entry_rsi": 35.5,
        "entry_hist": 0.0012, "entry_hist_slope": 0.0004,
        "confidence": np.round(trades.confidence[ti, tb, ts, tk], 4),
        "mfe_roi_pct": trades.mfe[ti, tb, ts, tk], "mae_roi_pct": trades.mae[ti, tb, ts, tk],
        "realized_roi_pct": t_roi, "tp_hits": np.where(reason == 1, 3, 0),
        "exit_reason": np.array(REASONS, dtype=object)[reason],
    })
    return results, trade_frame


if __name__ == "__main__":
    main(sys.argv[1:])
