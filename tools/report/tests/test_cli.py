import io
import os
import shutil
import subprocess
import sys

import pytest
from fixtures import ROOT, read_csv, row, trade

from sweep_report import cli, page


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    status = cli.main(list(argv), out=out, err=err)
    return status, out.getvalue(), err.getvalue()


def flat(text):
    """The text with its line wrapping undone."""
    return " ".join(text.split())


def test_report_of_a_real_sweep(golden, tmp_path):
    html, board = tmp_path / "r.html", tmp_path / "board.csv"
    status, out, err = run("-o", str(html), "--csv", str(board), "--top", "3", *golden)
    assert (status, err) == (0, "")
    overview = flat(out.split("\n\n")[0])
    assert overview.startswith(
        "1 run (2026-12-15T04:43:16Z) from 1 host and 1 shard output, read from 2 files.")
    # ETH is listed twice: 3 instruments swept, 2 distinct ones.
    assert "2 instruments, 112 combinations" in overview
    assert (f"(112 repeated rows of an instrument already in its run left out: 112 in {golden[0]})"
            in overview)
    assert "No failed download." in overview
    table = out.split("\n\n")[1].splitlines()
    assert table[0].split()[:4] == ["#", "strategy", "bar", "threshold"]
    assert [line.split()[0] for line in table[1:]] == ["1", "2", "3"]

    lines = read_csv(board)
    for name in ("strategy", "interval", "threshold", "threshold_high", "rows", "trades", "wins",
                 "losses", "win_rate", "mean_realized_roi_pct", "median_realized_roi_pct",
                 "positive_share", "mean_max_drawdown_pct", "roi_ci_low_pct", "roi_ci_high_pct",
                 "simultaneous_ci_low_pct", "simultaneous_ci_high_pct", "beats_chance",
                 "traded_share", "mean_roi_per_day_pct"):
        assert name in lines[0]
    # A line per setting; thresholds with identical rows name their group's
    # first threshold, whose line says the same.
    assert len(lines) == 112
    assert {line["rows"] for line in lines} == {"2"}
    by_key = {(line["strategy"], line["interval"], float(line["threshold"])): line for line in lines}
    grouped = [line for line in lines if line["same_as_threshold"] != line["threshold"]]
    assert grouped  # the program's 0.05 and 0.1 accept the same entries
    for line in grouped:
        first = by_key[(line["strategy"], line["interval"], float(line["same_as_threshold"]))]
        for name in ("rank", "trades", "mean_realized_roi_pct", "threshold_high"):
            assert line[name] == first[name], name
    # Result rows and trade lines, each counted once, agree on the trades.
    trades = sum(int(line["trades"]) for line in lines)
    assert f"{trades:,} trades." in overview
    # Best mean first among the lines that traded; those without a trade
    # (the real sweep has some) after every one of them, losing ones too.
    traded = [int(line["trades"]) > 0 for line in lines]
    assert traded == sorted(traded, reverse=True) and not all(traded)
    means = [float(line["mean_realized_roi_pct"]) for line, made in zip(lines, traded) if made]
    assert means == sorted(means, reverse=True) and min(means) < 0
    assert html.read_text().startswith("<!DOCTYPE html>")


def test_a_job_directory_is_reported(write, tmp_path):
    # What a batch job leaves: shard files, their summaries, an older report.
    write("job/sweep-0.jsonl", [row(roi=1.5, trades=1, wins=1)])
    write("job/sweep-1.jsonl", [row(inst="ETH-USDT-SWAP", host="node2", error="http 500 x")])
    write("job/trades-0.jsonl", [trade(roi=1.5, reason="end_of_window")])
    (tmp_path / "job" / "summary-0.json").write_text('{\n  "shard": 0\n}\n')
    (tmp_path / "job" / "report.html").write_text("old")
    report = tmp_path / "job" / "report.html"
    status, out, err = run("-o", str(report), str(tmp_path / "job"))
    assert (status, err) == (0, "")
    assert "1 run (job) from 2 hosts and 2 shard outputs, read from 3 files" in flat(out)
    assert "1 failed download on 1 instrument" in flat(out)
    text = report.read_text()
    assert 'id="trades"' in text and "http 500 x" in text


@pytest.mark.parametrize("argv, message", [
    (["{dir}/missing.jsonl"], "report: {dir}/missing.jsonl: no such file or directory"),
    (["{dir}/empty"], "report: no *.jsonl file in {dir}/empty"),
    (["{dir}/trades.jsonl"], "report: no result line in {dir}/trades.jsonl"),
    (["{dir}/bad.jsonl"], "report: {dir}/bad.jsonl:2: not a JSON line"),
    (["--run", "2020-01-01T00:00:00Z", "{dir}/sweep.jsonl"], 'report: no run "2020-01-01T00:00:00Z"'),
    (["-o", "{dir}/no/such/dir/r.html", "{dir}/sweep.jsonl"], "report: {dir}/no/such/dir/r.html: "),
    (["--plotly-dir", "{dir}/nowhere", "{dir}/sweep.jsonl"],
     f"report: {{dir}}/nowhere/{page.PLOTLY_FILE}: No such file or directory"),
    (["--plotly-dir", "{dir}/sweep.jsonl", "{dir}/sweep.jsonl"],
     f"report: {{dir}}/sweep.jsonl/{page.PLOTLY_FILE}: Not a directory"),
])
def test_what_cannot_be_reported_exits_1_with_a_message(write, tmp_path, argv, message):
    write("sweep.jsonl", [row()])
    write("trades.jsonl", [trade()])
    write("bad.jsonl", [row(), "<html>"])
    (tmp_path / "empty").mkdir()
    os.chdir(tmp_path)
    status, out, err = run(*[a.format(dir=tmp_path) for a in argv])
    assert status == 1
    assert err.startswith(message.format(dir=tmp_path))
    assert not (tmp_path / "report.html").exists()


@pytest.mark.parametrize("argv, said", [
    ([], "give either PATH... or --store DIR"),
    (["--top", "-1", "x.jsonl"], "must be 0 or more"),
    (["--run-gap", "soon", "x.jsonl"], "not a whole number"),
    (["--forward", "0", "x.jsonl"], "argument --forward: must be 1 or more"),
    (["--ingest", "x.jsonl"], "--ingest needs --store DIR"),
    (["--ingest", "x.jsonl", "--store", "s", "y.jsonl"], "give the files to ingest after --ingest"),
    (["--since", "2026-03-01", "x.jsonl"], "--since and --until go with --store"),
    (["--until", "March", "--store", "s"], "not a date (YYYY-MM-DD)"),
    (["--store", "s", "--since", "2026-03-02", "--until", "2026-03-01"],
     "--since 2026-03-02 is after --until 2026-03-01: no run date is in that span"),
    (["--fee-bps", "-1", "x.jsonl"], "must be between 0 and 10000 basis points"),
    (["--taker-bps", "five", "x.jsonl"], "not a number: 'five'"),
    (["--gross", "--fee-bps", "2", "--slippage-bps", "1", "x.jsonl"],
     "--gross reports figures before costs; it goes without --fee-bps, --slippage-bps"),
    (["--fee-bps", "2", "--maker-bps", "1", "x.jsonl"],
     "--fee-bps sets both the maker and the taker fee; give it or --maker-bps and --taker-bps"),
])
def test_a_wrong_command_line_exits_2(argv, said, capsys, monkeypatch):
    monkeypatch.setenv(cli.PROG_VARIABLE, "report.sh")
    with pytest.raises(SystemExit) as caught:
        cli.main(argv)
    assert caught.value.code == 2
    # The reason, on one line; the usage only on request.
    err = capsys.readouterr().err
    assert err.startswith("report: ") and err.endswith(" (report.sh -h lists the options)\n"), err
    assert said in err and err.count("\n") == 1, err


@pytest.mark.parametrize("argv, paths, top", [
    (["--forward", "a.jsonl", "b.jsonl"], ["a.jsonl", "b.jsonl"], 5),
    (["--forward", "3", "a.jsonl"], ["a.jsonl"], 3),
    (["a.jsonl", "--forward"], ["a.jsonl"], 5),
    (["--forward=2", "a.jsonl"], ["a.jsonl"], 2),
])
def test_forward_takes_an_optional_count_before_the_paths(argv, paths, top):
    args = cli.parse(argv)
    assert (args.paths, args.forward) == (paths, top)


@pytest.mark.parametrize("program", ["report.sh", "tools/report/tolvarent-report"])
def test_the_help_names_the_program_it_is_run_as(program, tmp_path):
    # Another python3 first on PATH (one without pandas) must not be the one
    # run. The installed wrapper runs in an installed layout: the modules and
    # this environment (the one the package carries is made from the same
    # list) where the package puts them.
    stub = tmp_path / "bin" / "python3"
    stub.parent.mkdir()
    stub.write_text("#!/bin/sh\necho not this python >&2\nexit 99\n")
    stub.chmod(0o755)
    command = os.path.join(ROOT, program)
    if program.endswith("tolvarent-report"):
        installed = tmp_path / "usr"
        (installed / "bin").mkdir(parents=True)
        shutil.copy(command, installed / "bin")
        (installed / "lib" / "tolvarent").mkdir(parents=True)
        (installed / "lib" / "tolvarent" / "python").symlink_to(sys.prefix)
        (installed / "share" / "tolvarent").mkdir(parents=True)
        (installed / "share" / "tolvarent" / "report").symlink_to(os.path.join(ROOT, "tools", "report"))
        command = str(installed / "bin" / "tolvarent-report")
    env = dict(os.environ, PATH=f"{stub.parent}:{os.environ['PATH']}")
    env.pop("PYTHONPATH", None)
    done = subprocess.run([command, "--help"], capture_output=True, text=True, timeout=300, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(f"usage: {os.path.basename(program)} ")


def test_texts_from_the_files_cannot_break_the_page(write, tmp_path):
    hostile = "</script><script>alert(1)</script><b>&amp;"
    path = write("sweep.jsonl", [
        row(inst=hostile, roi=1, trades=1, wins=1, host=hostile),
        row(inst="ETH-USDT-SWAP", roi=2, trades=1, wins=1),
        row(inst=hostile, interval="2h", error=hostile),
    ])
    report = tmp_path / "r.html"
    assert run("-o", str(report), path)[0] == 0
    text = report.read_text()
    assert hostile not in text
    assert "alert(1)" in text  # still shown, as text
    body = text[text.index("<h1>"):]
    assert body.count("<script>") == body.count("</script>") == 2


def test_report_sh_runs_the_tool(write, tmp_path):
    path = write("sweep.jsonl", [row(roi=1.25, trades=1, wins=1)])
    done = subprocess.run([os.path.join(ROOT, "report.sh"), "-o", str(tmp_path / "r.html"),
                           "--csv", str(tmp_path / "b.csv"), path],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert read_csv(tmp_path / "b.csv")[0]["mean_realized_roi_pct"] == "1.25"
    # plotly.js beside the page, which loads it from there.
    assert (tmp_path / page.PLOTLY_FILE).stat().st_size > 1_000_000
    assert (tmp_path / "r.html").stat().st_size < 200_000
    assert f'<script src="{page.PLOTLY_FILE}"></script>' in (tmp_path / "r.html").read_text()


# A Python without DuckDB, as the installed package's report runs: the import
# of duckdb fails as it would there.
WITHOUT_DUCKDB = """
import sys
class NoDuckDB:
    def find_spec(self, name, path=None, target=None):
        if name == "duckdb" or name.startswith("duckdb."):
            raise ModuleNotFoundError("No module named 'duckdb'", name="duckdb")
sys.meta_path.insert(0, NoDuckDB())
from sweep_report.cli import main
sys.exit(main(sys.argv[1:]))
"""


@pytest.mark.parametrize("args, status, said", [
    (["-o", "{tmp}/r.html", "{tmp}/sweep.jsonl"], 1, "the report needs DuckDB"),
    (["--store", "{tmp}/store"], 1, "the report needs DuckDB"),
    (["--ingest", "{tmp}/sweep.jsonl", "--store", "{tmp}/store"], 1, "the report needs DuckDB"),
    (["--help"], 0, "--store DIR"),
])
def test_without_duckdb_the_report_says_what_it_lacks(tmp_path, write, args, status, said):
    write("sweep.jsonl", [row(trades=1, wins=1, roi=2)])
    argv = [a.format(tmp=tmp_path) for a in args]
    done = subprocess.run([sys.executable, "-c", WITHOUT_DUCKDB, *argv], capture_output=True,
                          text=True, cwd=os.path.join(ROOT, "tools", "report"))
    assert done.returncode == status, done.stderr
    assert said.format(tmp=tmp_path) in done.stdout + done.stderr
    assert not (tmp_path / "store").exists() and not (tmp_path / "r.html").exists()


def test_plotly_js_is_written_once_beside_the_pages_that_load_it(write, tmp_path):
    path = write("sweep.jsonl", [row(roi=1.25, trades=1, wins=1)])
    pages = tmp_path / "pages"
    pages.mkdir()
    script = pages / page.PLOTLY_FILE
    assert run("-o", str(pages / "a.html"), path)[0] == 0
    first = script.stat()
    assert script.read_text() == page.plotly_js()
    # A second page in the folder loads the same file, left as it was.
    assert run("-o", str(pages / "b.html"), path)[0] == 0
    assert (script.stat().st_ino, script.stat().st_mtime_ns) == (first.st_ino, first.st_mtime_ns)
    for name in ("a.html", "b.html"):
        text = (pages / name).read_text()
        assert f'<script src="{page.PLOTLY_FILE}"></script>' in text
        assert page.plotly_js()[:2000] not in text

    # One file for the pages of many folders, as the daily service's runs.
    (tmp_path / "runs" / "day 1").mkdir(parents=True)
    assert run("-o", str(tmp_path / "runs" / "day 1" / "r.html"), "--plotly-dir",
               str(tmp_path / "runs"), path)[0] == 0
    assert (f'<script src="../{page.PLOTLY_FILE}"></script>'
            in (tmp_path / "runs" / "day 1" / "r.html").read_text())
    assert not (tmp_path / "runs" / "day 1" / page.PLOTLY_FILE).exists()

    # A file of another content is replaced; a link in its place is replaced
    # by the file, never written through.
    script.write_text("old")
    elsewhere = tmp_path / "elsewhere.js"
    elsewhere.write_text("not ours")
    assert run("-o", str(pages / "a.html"), path)[0] == 0
    assert script.read_text() == page.plotly_js()
    script.unlink()
    script.symlink_to(elsewhere)
    assert run("-o", str(pages / "a.html"), path)[0] == 0
    assert not script.is_symlink() and script.read_text() == page.plotly_js()
    assert elsewhere.read_text() == "not ours"
