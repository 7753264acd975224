"""Command line of the report: reads the files, prints the overview and the
leaderboard, writes the HTML page and optionally the leaderboard as CSV.

Exit status: 0 done; 1 an input was refused, held no result line or an
output could not be written; 2 wrong command line.
"""

import argparse
import datetime
import json
import os
import sys
import tempfile
from typing import TextIO

import pandas as pd

from . import board, costs, forward, page, reading, runs, stats, terminal, verdict

try:  # Only the history store needs DuckDB; the report over files runs without it.
    from . import history, ingest, store
except ModuleNotFoundError as missing:
    if missing.name != "duckdb":
        raise
    history = ingest = store = None

_FAILURES = (reading.InputError, runs.SelectionError, costs.CostError)
if store is not None:
    _FAILURES += (store.StoreError, history.HistoryError)
NO_STORE = "the history store needs DuckDB, which this Python lacks (./report.sh provides it)"

FORWARD_K = 5


def _parser():
    parser = argparse.ArgumentParser(
        prog="report.sh",
        description="Report on the sweep's result and trade files: an overview and the "
                    "leaderboard on the terminal, a self-contained HTML page, optionally the "
                    "leaderboard as CSV.")
    parser.add_argument("paths", nargs="*", metavar="PATH",
                        help="result files, trade files, or directories searched for *.jsonl")
    parser.add_argument("--store", metavar="DIR",
                        help="report over this history store instead of files (see --ingest)")
    parser.add_argument("--since", type=_date, metavar="DATE",
                        help="with --store: runs of this run date (UTC) or later")
    parser.add_argument("--until", type=_date, metavar="DATE",
                        help="with --store: runs of this run date (UTC) or earlier")
    parser.add_argument("-o", "--output", default="report.html", metavar="FILE",
                        help="HTML report to write (default: report.html)")
    parser.add_argument("--csv", metavar="FILE", help="also write the leaderboard as CSV")
    parser.add_argument("--top", type=_at_least_zero, default=20, metavar="N",
                        help="leaderboard lines shown on the terminal (default: 20)")
    parser.add_argument("--run", default="all", metavar="latest|all|RUN",
                        help="runs to cover: all (default), the latest, the run with this run id "
                             "(the folder of a batch run) or the one with this run_at stamp")
    parser.add_argument("--run-gap", type=_at_least_zero, default=30, metavar="MINUTES",
                        help="run stamps at most this far apart are one run, as the shards of "
                             "one sweep start a little apart; files in a batch run's folder "
                             "belong to its run whatever their stamps (default: 30)")
    parser.add_argument("--fee-bps", type=_cost, default=0.0, metavar="F",
                        help="fee per side in basis points, taken off every trade (default: 0)")
    parser.add_argument("--slippage-bps", type=_cost, default=0.0, metavar="S",
                        help="slippage per side in basis points, taken off every trade (default: 0)")
    parser.add_argument("--forward", type=_at_least_one, nargs="?", const=FORWARD_K, metavar="K",
                        help="forward validation: before each run choose the top K settings on "
                             "the runs before it and score them on it (K default: 5)")
    parser.add_argument("--forward-csv", metavar="FILE", help="also write the forward table as CSV")
    parser.add_argument("--stats-json", metavar="FILE",
                        help="write the verdict (best setting, interval, chance test, forward "
                             "table, costs) as one JSON object")
    parser.add_argument("--min-trades", type=_at_least_one, default=board.MIN_TRADES, metavar="N",
                        help="trades a combination needs on an instrument to be its best "
                             f"(default: {board.MIN_TRADES})")
    return parser


def _date(text: str) -> datetime.date:
    try:
        return datetime.date.fromisoformat(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a date (YYYY-MM-DD): {text!r}") from None


def _cost(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not 0 <= value < 10000:
        raise argparse.ArgumentTypeError(f"must be between 0 and 10000 basis points: {text}")
    return value


def _at_least_one(text: str) -> int:
    value = _at_least_zero(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be 1 or more: {text}")
    return value


def _at_least_zero(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be 0 or more: {text}")
    return value


def main(argv: list[str] | None = None, out: TextIO = sys.stdout, err: TextIO = sys.stderr) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if "--ingest" in argv or "--store" in argv or any(a.startswith("--store=") for a in argv):
        if store is None:
            print(f"report: {NO_STORE}", file=err)
            return 1
    if "--ingest" in argv:
        return ingest.main(argv, out, err)
    parser = _parser()
    args = parser.parse_args(_bare_forward(argv))
    if bool(args.paths) == bool(args.store):
        parser.error("give either PATH... or --store DIR")
    if (args.since or args.until) and not args.store:
        parser.error("--since and --until go with --store")
    try:
        return _report(args, out)
    except (*_FAILURES, _ReportError) as e:
        print(f"report: {e}", file=err)
        return 1


def _bare_forward(argv: list[str]) -> list[str]:
    """`--forward` followed by a path means K = 5; argparse would take the
    path for K."""
    return [f"--forward={FORWARD_K}"
            if arg == "--forward" and (i + 1 == len(argv) or not argv[i + 1].isdigit()) else arg
            for i, arg in enumerate(argv)]


class _ReportError(Exception):
    pass


def _report(args: argparse.Namespace, out: TextIO) -> int:
    if args.store:
        return _emit(args, out, *_store_figures(args))
    files = reading.find_files(args.paths)
    if not files:
        raise _ReportError("no *.jsonl file in " + ", ".join(args.paths))
    data = reading.read_files(files)
    if data.results.empty:
        raise _ReportError("no result line in " + ", ".join(args.paths)
                           + " (a report needs the result files, not only trade files)")
    selection = runs.select(data, args.run, datetime.timedelta(minutes=args.run_gap))
    view = board.overview(data, selection)
    cost = costs.per_trade(args.fee_bps, args.slippage_bps)
    if cost and selection.trades.empty:
        raise _ReportError(_COSTS_NEED_TRADES)
    rows = costs.net_rows(selection.rows, selection.trades, cost)
    keys, sums, counts = board.instrument_matrix(rows)
    analysis = stats.analyse(sums, counts) if len(keys) else None
    leaders = board.leaderboard(rows, analysis)
    forward_lines, forward_note = _forward(args, rows, selection, keys, cost)
    return _emit(args, out, view, leaders, analysis, keys, forward_lines, forward_note, cost,
                 board.best_per_instrument(rows, leaders, args.min_trades),
                 board.failure_groups(selection.failures), board.trade_facts(selection.trades),
                 board.stability(rows, leaders))


def _store_figures(args: argparse.Namespace) -> tuple:
    """The figures of _emit, computed over the history store."""
    cost = costs.per_trade(args.fee_bps, args.slippage_bps)
    agg, con = history.aggregate(args.store, args.since, args.until, args.run,
                                 datetime.timedelta(minutes=args.run_gap), cost)
    if cost and not agg.view.trades:
        raise _ReportError(_COSTS_NEED_TRADES)
    keys = history.setting_keys(agg)
    sums, counts = history.instrument_matrix(agg, keys)
    analysis = stats.analyse(sums, counts) if len(keys) else None
    leaders = history.leaderboard(agg, analysis)
    forward_lines, forward_note = [], ""
    if args.forward:
        if len(agg.run_labels) < 2:
            forward_note = _FORWARD_ONE_RUN
        elif not agg.view.trades:
            forward_note = _FORWARD_NO_TRADES
        else:
            arrays = history.forward_inputs(agg, con, keys, cost)
            forward_lines = forward.validate(*arrays, list(agg.run_labels), args.forward)
    return (agg.view, leaders, analysis, keys, forward_lines, forward_note, cost,
            history.best_per_instrument(agg, leaders, args.min_trades), agg.failures, agg.trades,
            history.stability(agg, leaders))


def _emit(args: argparse.Namespace, out: TextIO, view: board.Overview, leaders: pd.DataFrame,
          analysis: stats.Analysis | None, keys: pd.DataFrame, forward_lines: list, forward_note: str,
          cost: float, best: pd.DataFrame, failures: list, trades: board.TradeFacts | None,
          stable: pd.DataFrame | None) -> int:
    """Prints the overview and writes the files, from the report's figures."""
    costs_note = terminal.costs_text(args.fee_bps, args.slippage_bps, cost)

    text = terminal.wrapped(terminal.overview_text(view)) + "\n"
    if not leaders.empty and args.top:
        text += "\n" + terminal.board_table(leaders, args.top) + "\n"
    if analysis is not None:
        text += "\n" + terminal.wrapped(terminal.chance_text(len(keys), leaders, analysis)) + "\n"
    if costs_note:
        text += terminal.wrapped(costs_note) + "\n"
    if forward_note:
        text += "\n" + terminal.wrapped(forward_note) + "\n"
    if forward_lines:
        text += "\n" + terminal.forward_table(forward_lines, keys) + "\n"
    text += "\n"

    # The files first: a closed terminal pipe must not cost the report.
    if args.csv:
        _write(args.csv, _csv(leaders))
        text += f"leaderboard: {args.csv}\n"
    if args.forward_csv:
        _write(args.forward_csv, _csv(verdict.forward_frame(forward_lines, keys)))
        text += f"forward table: {args.forward_csv}\n"
    if args.stats_json:
        _write(args.stats_json, json.dumps(verdict.verdict(
            view, leaders, analysis, len(keys), forward_lines, keys, forward_note,
            args.fee_bps, args.slippage_bps), indent=2, allow_nan=False) + "\n")
        text += f"verdict: {args.stats_json}\n"
    _write(args.output, page.render(
        view, leaders, board.heatmaps(leaders), best, failures, trades, stable,
        page.Findings(settings=len(keys), analysis=analysis, forward=forward_lines,
                      forward_note=forward_note, keys=keys, costs_note=costs_note,
                      min_trades=args.min_trades)))
    text += f"report: {args.output}\n"
    try:
        out.write(text)
        out.flush()
    except BrokenPipeError:
        # Reading stopped early (| head); keep Python from failing on exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), out.fileno())
    return 0


_COSTS_NEED_TRADES = ("--fee-bps and --slippage-bps are taken off every trade, which needs the "
                      "trade files (trades-*.jsonl) of the runs covered")
_FORWARD_ONE_RUN = "Forward validation needs at least two runs; the inputs cover one."
_FORWARD_NO_TRADES = (
    "Forward validation needs the trade files: a run shares most of its candles with the run "
    "before it, so only trades that entered after that run's stamp are new data, and only the "
    "trade lines tell when a trade entered.")


def _forward(args: argparse.Namespace, rows: pd.DataFrame, selection: runs.Selection,
             keys: pd.DataFrame, cost: float) -> tuple[list, str]:
    """The forward table's lines, or why there are none."""
    if not args.forward:
        return [], ""
    if len(selection.runs) < 2:
        return [], _FORWARD_ONE_RUN
    if selection.trades.empty:
        return [], _FORWARD_NO_TRADES
    arrays = board.forward_inputs(rows, selection.trades, keys, cost)
    return forward.validate(*arrays, [str(r) for r in selection.runs], args.forward), ""


def _csv(frame: pd.DataFrame) -> str:
    """One rounding rule for every number: 4 decimals."""
    return frame.round(4).to_csv(index=False)


def _write(path, text):
    """Writes the whole file or nothing: a reader never sees half a report."""
    folder = os.path.dirname(os.path.abspath(path))
    try:
        handle, temporary = tempfile.mkstemp(dir=folder, prefix=".report-")
    except OSError as e:
        raise _ReportError(f"{path}: {e.strerror or e}") from None
    try:
        with os.fdopen(handle, "w", encoding="utf-8", errors="replace", newline="") as f:
            f.write(text)
        os.chmod(temporary, 0o666 & ~_umask())
        os.replace(temporary, path)
    except OSError as e:
        os.unlink(temporary)
        raise _ReportError(f"{path}: {e.strerror or e}") from None


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
