"""Command line of the report: reads the files or the history store, prints
the overview and the leaderboard, writes the HTML page and optionally the
leaderboard, the forward table and the verdict; or adds files to a store.

Exit status: 0 done; 1 an input was refused, held no result line or an
output could not be written; 2 wrong command line.
"""

import argparse
import datetime
import json
import os
import stat
import sys
import urllib.parse
from typing import TextIO

from . import (
    arguments,
    board,
    costs,
    engine,
    escape,
    figures,
    output_file,
    page,
    reading,
    records,
    runs,
    sheets,
    terminal,
    verdict,
)

try:  # The report sums everything in DuckDB, files and store alike.
    from . import audit, file_lines, history, ingest, store
except ModuleNotFoundError as missing:
    if missing.name != "duckdb":
        raise
    audit = file_lines = history = ingest = store = None  # type: ignore[assignment]


class _ReportError(Exception):
    """Inputs that hold nothing to report on."""


# What stops a report with a message and status 1.
_REFUSED: tuple[type[Exception], ...] = (reading.InputError, runs.SelectionError, costs.CostError,
                                         _ReportError, output_file.OutputError, engine.SumError)
if store is not None:
    _REFUSED += (store.StoreError, history.HistoryError, audit.AuditError)

NO_DUCKDB = "the report needs DuckDB, which this Python lacks (./report.sh provides it)"

FORWARD_K = 5
# The name the program is run by, for the help text: report.sh and the
# installed tolvarent-report set it.
PROG_VARIABLE = "SWEEP_REPORT_PROG"


def parser() -> argparse.ArgumentParser:
    """The report's command line: a report over files or the store, or an
    ingest into the store."""
    parser = arguments.Parser(
        "report",
        prog=os.environ.get(PROG_VARIABLE) or "python3 -m sweep_report",
        description="Report on the sweep's result and trade files: an overview and the "
                    "leaderboard on the terminal, an HTML page that opens offline, optionally the "
                    "leaderboard as CSV. With --ingest, add the files to a history store instead.")
    parser.add_argument("paths", nargs="*", metavar="PATH",
                        help="result files, trade files, or directories searched for *.jsonl")
    parser.add_argument("--ingest", nargs="+", metavar="PATH",
                        help="add these files (or directories) to the history store of --store "
                             "and report nothing")
    parser.add_argument("--store", metavar="DIR",
                        help="report over this history store instead of files (see --ingest)")
    parser.add_argument("--sql", metavar="QUERY",
                        help="with --store: run QUERY (DuckDB SQL; - reads it from standard input) "
                             "over the store's views results and trades, those of its history.sql, "
                             "and print the result as CSV")
    parser.add_argument("--since", type=_date, metavar="DATE",
                        help="with --store: runs of this run date (UTC) or later")
    parser.add_argument("--until", type=_date, metavar="DATE",
                        help="with --store: runs of this run date (UTC) or earlier")
    parser.add_argument("-o", "--output", default="report.html", metavar="FILE",
                        help="HTML report to write (default: report.html); every output replaces a "
                             "regular file whole, writes to a device, FIFO or socket as it is, and "
                             "follows a symbolic link to what it names")
    parser.add_argument("--plotly-dir", metavar="DIR",
                        help=f"write plotly.js ({page.PLOTLY_FILE}) into DIR, where the page loads "
                             "it from, unless the same file is there already (default: the page's "
                             "folder); a page written to a device or pipe holds it instead")
    parser.add_argument("--csv", metavar="FILE", help="also write the leaderboard as CSV")
    parser.add_argument("--top", type=_at_least_zero, default=20, metavar="N",
                        help="leaderboard lines shown on the terminal (default: 20)")
    parser.add_argument("--run", default="all", metavar="latest|all|RUN",
                        help="runs to cover: all (default), the latest, the run with this run id "
                             "(the folder of a batch run, by its path below the run folders' common "
                             "parent) or the one with this run_at stamp")
    parser.add_argument("--run-gap", type=_at_least_zero, default=30, metavar="MINUTES",
                        help="run stamps at most this far apart are one run, as the shards of "
                             "one sweep start a little apart, unless they hold the same setting of "
                             "an instrument; files in a batch run's folder belong to its run "
                             "whatever their stamps (default: 30)")
    parser.add_argument("--maker-bps", type=_cost, metavar="M",
                        help="fee of a take-profit fill (a resting order), in basis points of the "
                             "position's value at the fill (default: "
                             f"{records.shortest(costs.MAKER_BPS)}, {costs.FEE_SOURCE})")
    parser.add_argument("--taker-bps", type=_cost, metavar="T",
                        help="fee of the entry and of the stop or window-end close, in basis points "
                             "of the position's value at the fill (default: "
                             f"{records.shortest(costs.TAKER_BPS)}, the same schedule's)")
    parser.add_argument("--fee-bps", type=_cost, metavar="F",
                        help="fee of every fill, maker and taker alike, in basis points")
    parser.add_argument("--slippage-bps", type=_cost, metavar="S",
                        help="slippage of each taker fill in basis points of its value (default: 0)")
    parser.add_argument("--gross", action="store_true",
                        help="figures before costs. Without it each trade is charged its fills from "
                             "its line (entry, take-profit levels filled, stop or window-end close), "
                             "which needs the trade files; without them the figures are before costs "
                             "and the report says so, unless costs were given, which is refused")
    parser.add_argument("--closed-only", action="store_true",
                        help="leave out the trades closed at the end of the window, on the candle "
                             "still forming when it was fetched, and compute every figure without "
                             "them (needs the trade files)")
    parser.add_argument("--forward", nargs="?", const=str(FORWARD_K), metavar="K",
                        help="forward validation: before each run choose the top K settings on "
                             f"the runs before it and score them on it (K default: {FORWARD_K})")
    parser.add_argument("--forward-csv", metavar="FILE", help="also write the forward table as CSV")
    parser.add_argument("--stats-json", metavar="FILE",
                        help="write the verdict (best setting and its intervals, chance test, the "
                             "settings that beat chance, forward table, costs) as one JSON object")
    parser.add_argument("--min-trades", type=_at_least_one, default=board.MIN_TRADES, metavar="N",
                        help="trades a combination needs on an instrument to be its best "
                             f"(default: {board.MIN_TRADES})")
    parser.add_argument("--audit", metavar="DIR",
                        help="add a section on this tolvarent-audit folder: the leaderboard under "
                             "each rule set, their rank correlations, how the best settings move, "
                             "and the data quality per bar size")
    return parser


def parse(argv: list[str]) -> argparse.Namespace:
    """The parsed command line, checked as a whole (exits with status 2 on a
    wrong one)."""
    command = parser()
    args = command.parse_args(argv)
    # "--forward PATH": the option's value is optional, so argparse gives it
    # the path that follows; that path is the first of the inputs.
    if args.forward is not None and not args.forward.isdigit():
        args.paths.insert(0, args.forward)
        args.forward = str(FORWARD_K)
    if args.forward is not None:
        try:
            args.forward = _at_least_one(args.forward)
        except argparse.ArgumentTypeError as e:
            command.error(f"argument --forward: {e}")
    if args.ingest:
        if not args.store:
            command.error("--ingest needs --store DIR")
        if args.paths:
            command.error("give the files to ingest after --ingest, not as PATH")
        if args.audit:
            command.error("--audit goes with a report, not with --ingest")
        return args
    if args.sql is not None:
        if not args.store or args.paths:
            command.error("--sql goes with --store DIR alone")
        return args
    if bool(args.paths) == bool(args.store):
        command.error("give either PATH... or --store DIR")
    given = [name for name, value in (("--maker-bps", args.maker_bps), ("--taker-bps", args.taker_bps),
                                      ("--fee-bps", args.fee_bps), ("--slippage-bps", args.slippage_bps))
             if value is not None]
    if args.gross and given:
        command.error(f"--gross reports figures before costs; it goes without {', '.join(given)}")
    if args.fee_bps is not None and (args.maker_bps is not None or args.taker_bps is not None):
        command.error("--fee-bps sets both the maker and the taker fee; give it or --maker-bps and "
                      "--taker-bps")
    if (args.since or args.until) and not args.store:
        command.error("--since and --until go with --store")
    if args.since and args.until and args.since > args.until:
        command.error(f"--since {args.since} is after --until {args.until}: no run date is in "
                      "that span")
    return args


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


def _at_least_zero(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be 0 or more: {text}")
    return value


def main(argv: list[str] | None = None, out: TextIO = sys.stdout, err: TextIO = sys.stderr) -> int:
    """Runs the report; the exit status (see the module's comment)."""
    args = parse(sys.argv[1:] if argv is None else argv)
    if history is None:
        print(f"report: {NO_DUCKDB}", file=err)
        return 1
    if args.ingest:
        return ingest.run(args.ingest, args.store, out, err)
    if args.sql is not None:
        try:
            store.print_query(args.store, sys.stdin.read() if args.sql == "-" else args.sql, out)
        except store.StoreError as e:
            print(f"report: {escape.hidden(str(e))}", file=err)
            return 1
        return 0
    width = terminal_width(os.environ.get("COLUMNS"), out, err)
    try:
        _emit(args, out, _figures(args), width)
    except _REFUSED as e:
        print(f"report: {escape.hidden(str(e))}", file=err)
        return 1
    return 0


def _figures(args: argparse.Namespace) -> figures.Figures:
    """The figures of the files or the store the command line names."""
    fees = fees_of(args)
    gap = datetime.timedelta(minutes=args.run_gap)
    if args.store:
        try:
            agg = history.aggregate(args.store, args.since, args.until, args.run, gap, fees,
                                    closed_only=args.closed_only)
        except store.duckdb.Error as e:
            raise store.damaged(args.store, e) from None
    else:
        files = reading.find_files(args.paths)
        if not files:
            raise _ReportError("no *.jsonl file in " + ", ".join(args.paths))
        data = reading.read_files(files)
        if data.results.empty:
            raise _ReportError("no result line in " + ", ".join(args.paths)
                               + " (a report needs the result files, not only trade files)")
        agg = file_lines.aggregate(data, runs.select(data, args.run, gap), fees, args.closed_only)
    audited = None
    if args.audit:
        # The audit folder is a source too, read and held to the report's
        # lines before any figure is computed.
        # Charged as the report's own figures are.
        audited = audit.compute(args.audit, agg.charged.fees)
        read = f"the store {args.store}" if args.store else ", ".join(args.paths)
        audit.check_same_sweep(args.audit, agg, agg.charged.fees, args.closed_only, read)
    return figures.compute(agg, args.forward, args.min_trades, args.closed_only, audited)


def fees_of(args: argparse.Namespace) -> costs.Fees:
    """The costs the command line asks for: none with --gross; --fee-bps
    on every fill; else --maker-bps and --taker-bps, the exchange's base
    tier where not given; slippage on taker fills."""
    if args.gross:
        return costs.GROSS
    maker = costs.MAKER_BPS if args.maker_bps is None else args.maker_bps
    taker = costs.TAKER_BPS if args.taker_bps is None else args.taker_bps
    if args.fee_bps is not None:
        maker = taker = args.fee_bps
    asked = any(v is not None for v in (args.maker_bps, args.taker_bps, args.fee_bps, args.slippage_bps))
    return costs.Fees(maker, taker, args.slippage_bps or 0.0, asked)


def terminal_width(columns: str | None, out: TextIO, err: TextIO) -> int | None:
    """The width the printed tables fit: `columns` (the COLUMNS variable)
    when it is a positive whole number, else the terminal's width when `out`
    is one and knows it, else None (no limit: a file or a pipe gets every
    column). A COLUMNS that is set but not such a number is refused with a
    warning."""
    if columns is not None:
        text = columns.strip()
        if text.isascii() and text.isdigit() and int(text) > 0:
            return int(text)
        print(f"report: COLUMNS={columns!r} is not a positive whole number; ignored", file=err)
    try:
        if out.isatty():
            # A terminal whose size was never set says 0: no width known.
            return os.get_terminal_size(out.fileno()).columns or None
    except (OSError, ValueError):
        pass
    return None


def _emit(args: argparse.Namespace, out: TextIO, found: figures.Figures,
          width: int | None) -> None:
    """Writes the files and prints the overview, from the report's figures;
    the tables fit `width`."""
    text = terminal.report_text(found, args.top, width)
    # The files first: a closed terminal pipe must not cost the report.
    if args.csv:
        _write(args.csv, sheets.leaderboard(found))
        text += f"leaderboard: {escape.hidden(args.csv)}\n"
    if args.forward_csv:
        _write(args.forward_csv, sheets.forward(found))
        text += f"forward table: {escape.hidden(args.forward_csv)}\n"
    if args.stats_json:
        _write(args.stats_json, json.dumps(verdict.verdict(found), indent=2, allow_nan=False) + "\n")
        text += f"verdict: {escape.hidden(args.stats_json)}\n"
    _write(args.output, page.render(found, _plotly_beside(args.output, args.plotly_dir)))
    text += f"report: {escape.hidden(args.output)}\n"
    try:
        out.write(text)
        out.flush()
    except BrokenPipeError:
        # Reading stopped early (| head); keep Python from failing on exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), out.fileno())


def _write(path: str, text: str) -> None:
    """Writes the whole file or nothing (see output_file)."""
    output_file.write(path, text)


def _plotly_beside(output: str, folder: str | None) -> str | None:
    """Writes page.PLOTLY_FILE into `folder` (None: the folder of the page
    `output`) unless the same file is there, and gives the page's relative
    URL of it; None for a page with no folder of its own (a device or a
    pipe), which holds plotly.js itself. Written before the page, so a page
    never loads a file that is not there yet."""
    # Refused outputs are refused before anything is written.
    written, mode = output_file.target_of(output)
    if mode is not None and not stat.S_ISREG(mode):
        return None
    pages = os.path.dirname(os.path.abspath(written))
    target = os.path.join(os.path.abspath(folder) if folder else pages, page.PLOTLY_FILE)
    text = page.plotly_js()
    if not _holds(target, text):
        try:
            # A link at that name is replaced, never written through.
            if os.path.islink(target):
                os.unlink(target)
        except OSError as e:
            raise _ReportError(f"{target}: {e.strerror or e}") from None
        try:
            _write(target, text)
        except output_file.OutputError as e:
            if folder:
                raise
            raise _ReportError(f"{output}: cannot write {page.PLOTLY_FILE} beside it ({e})") from None
    return urllib.parse.quote(os.path.relpath(target, pages).replace(os.sep, "/"))


def _holds(path: str, text: str) -> bool:
    """Whether `path` is a regular file (not a link) holding `text`."""
    try:
        handle = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
        with os.fdopen(handle, "rb") as f:
            return stat.S_ISREG(os.fstat(f.fileno()).st_mode) and f.read() == text.encode("utf-8")
    except OSError:
        return False
