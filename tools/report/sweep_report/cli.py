"""Command line of the report: reads the files, prints the overview and the
leaderboard, writes the HTML page and optionally the leaderboard as CSV.

Exit status: 0 done; 1 an input was refused, held no result line or an
output could not be written; 2 wrong command line.
"""

import argparse
import datetime
import os
import sys
import tempfile

from . import board, ingest, page, reading, runs, terminal


def _parser():
    parser = argparse.ArgumentParser(
        prog="report.sh",
        description="Report on the sweep's result and trade files: an overview and the "
                    "leaderboard on the terminal, a self-contained HTML page, optionally the "
                    "leaderboard as CSV.")
    parser.add_argument("paths", nargs="+", metavar="PATH",
                        help="result files, trade files, or directories searched for *.jsonl")
    parser.add_argument("-o", "--output", default="report.html", metavar="FILE",
                        help="HTML report to write (default: report.html)")
    parser.add_argument("--csv", metavar="FILE", help="also write the leaderboard as CSV")
    parser.add_argument("--top", type=_at_least_zero, default=20, metavar="N",
                        help="leaderboard lines shown on the terminal (default: 20)")
    parser.add_argument("--run", default="all", metavar="latest|all|RUN_AT",
                        help="runs to cover: all (default), the latest, or the run with this "
                             "run_at stamp")
    parser.add_argument("--run-gap", type=_at_least_zero, default=30, metavar="MINUTES",
                        help="run stamps at most this far apart are one run, as the shards of "
                             "one sweep start a little apart (default: 30)")
    return parser


def _at_least_zero(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be 0 or more: {text}")
    return value


def main(argv=None, out=sys.stdout, err=sys.stderr):
    argv = sys.argv[1:] if argv is None else argv
    if "--ingest" in argv:
        return ingest.main(argv, out, err)
    args = _parser().parse_args(argv)
    try:
        return _report(args, out)
    except (reading.InputError, runs.SelectionError, _ReportError) as e:
        print(f"report: {e}", file=err)
        return 1


class _ReportError(Exception):
    pass


def _report(args, out):
    files = reading.find_files(args.paths)
    if not files:
        raise _ReportError("no *.jsonl file in " + ", ".join(args.paths))
    data = reading.read_files(files)
    if data.results.empty:
        raise _ReportError("no result line in " + ", ".join(args.paths)
                           + " (a report needs the result files, not only trade files)")
    selection = runs.select(data, args.run, datetime.timedelta(minutes=args.run_gap))
    view = board.overview(data, selection)
    leaders = board.leaderboard(selection.rows)

    text = terminal.wrapped(terminal.overview_text(view)) + "\n"
    if not leaders.empty and args.top:
        text += "\n" + terminal.board_table(leaders, args.top) + "\n"
    text += "\n"

    # The files first: a closed terminal pipe must not cost the report.
    if args.csv:
        _write(args.csv, leaders.to_csv(index=False))
        text += f"leaderboard: {args.csv}\n"
    _write(args.output, page.render(
        view, leaders, board.heatmaps(leaders), board.best_per_instrument(selection.rows, leaders),
        board.failure_groups(selection.failures), board.trade_facts(selection.trades),
        board.stability(selection.rows, leaders)))
    text += f"report: {args.output}\n"
    try:
        out.write(text)
        out.flush()
    except BrokenPipeError:
        # Reading stopped early (| head); keep Python from failing on exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), out.fileno())
    return 0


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
