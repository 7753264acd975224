"""Text from the inputs (run folder names, file names, instrument ids) is
shown, never obeyed: escaped on the terminal, a formula in a CSV cell shown
as text, markup on the page shown as text, and the terminal's tables laid
out in terminal cells whatever the characters."""

import csv
import io
import json
import re
import unicodedata

import pytest
from fixtures import row, trade

from sweep_report import cli

STAMPS = ["2026-03-01T06:00:00Z", "2026-03-02T06:00:00Z", "2026-03-03T06:00:00Z"]


def sweeps(write, names):
    """One batch run per name, a day apart, each with a few settings that trade."""
    paths = []
    for name, stamp in zip(names, STAMPS):
        paths.append(write(f"out/{name}/sweep-0.jsonl", [
            row(inst=i, strategy=s, trades=2, wins=1, roi=r, dd=1, run_at=stamp)
            for i, r in (("BTC-USDT-SWAP", 3.5), ("ETH-USDT-SWAP", -9.5))
            for s in ("strategy1_baseline", "strategy2_baseline")]))
        paths.append(write(f"out/{name}/trades-0.jsonl", [
            trade(inst=i, strategy=s, roi=r, entry=e, run_at=stamp)
            for i, r in (("BTC-USDT-SWAP", 3.5), ("ETH-USDT-SWAP", -9.5))
            for s in ("strategy1_baseline", "strategy2_baseline") for e in (280, 290)]))
    return paths


def report(tmp_path, paths, *extra, columns=None, monkeypatch=None):
    if columns is not None:
        monkeypatch.setenv("COLUMNS", str(columns))
    out, err = io.StringIO(), io.StringIO()
    status = cli.main(["--forward", "1", "-o", str(tmp_path / "r.html"), *extra, *paths], out=out, err=err)
    assert (status, err.getvalue()) == (0, "")
    return out.getvalue()


def test_names_with_terminal_controls_are_printed_escaped(tmp_path, write):
    paths = sweeps(write, ["\x1b]0;owned\x07a", "\x1b[2Jb", "c\u202e"])
    text = report(tmp_path, paths)
    assert not re.search(r"[\x00-\x08\x0b-\x1f\x7f\u202e]", text)
    for shown in ("\\x1b]0;owned\\aa", "\\x1b[2Jb", "c\\u202e"):
        assert shown in text


def test_csv_text_cells_that_are_formulas_are_prefixed_and_numbers_stay_numbers(tmp_path, write):
    names = ["+1+cmd|calc!A0", "=HYPERLINK(1)", "@SUM(A1)"]
    paths = sweeps(write, names)
    report(tmp_path, paths, "--forward-csv", str(tmp_path / "f.csv"), "--csv", str(tmp_path / "l.csv"))
    with open(tmp_path / "f.csv", newline="") as f:
        forward = list(csv.DictReader(f))
    # The first run has no runs before it to choose on.
    assert [line["run"] for line in forward] == ["'" + n for n in names[1:]]
    with open(tmp_path / "l.csv", newline="") as f:
        board = list(csv.DictReader(f))
    means = [line["mean_realized_roi_pct"] for line in board]
    assert means and all(re.fullmatch(r"-?\d+(\.\d+)?", m) for m in means)
    assert any(m.startswith("-") for m in means)


def cells(text):
    """Terminal cells, counted here on their own: wide characters two,
    combining marks none."""
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1
               for c in text)


def second_column_end(line):
    """The terminal cell where a table line's second column ends (columns
    are two or more spaces apart; the numbers are right-aligned)."""
    first, second = [m.end() for m in re.finditer(r"\S+(?: \S+)*", line)][:2]
    return cells(line[:second])


@pytest.mark.parametrize("names", [
    ["a", "運" * 40, "c"],
    ["a", "e\u0301" * 30, "c"],
], ids=["wide", "combining"])
def test_tables_fit_the_width_and_align_in_terminal_cells(tmp_path, write, monkeypatch, names):
    paths = sweeps(write, names)
    text = report(tmp_path, paths, columns=100, monkeypatch=monkeypatch)
    lines = text.splitlines()
    head = next(n for n, line in enumerate(lines) if line.startswith("run "))
    table = [lines[head]] + [line for line in lines[head + 1:] if line.startswith(tuple(names[1:]))]
    assert len(table) == 3, lines
    assert all(cells(line) <= 100 for line in lines)
    assert len({second_column_end(line) for line in table}) == 1, table


def test_run_names_on_the_page_are_text_not_markup(tmp_path, write):
    names = ['<a href="https://example.com">link</a>', '<span style="font-size:80px;color:red">big</span>',
             "c&amp;"]
    paths = sweeps(write, names)
    report(tmp_path, paths)
    page = (tmp_path / "r.html").read_text()
    figures = [json.loads(m) for m in re.findall(r"Plotly\.newPlot\([^,]+,\s*(\[.*?\])\s*,\s*\{", page)]
    labels = json.dumps(figures)
    assert figures and "&lt;span style" in labels and "&lt;a href" in labels and "c&amp;amp;" in labels
    assert "<span style" not in labels and "<a href" not in labels


def test_the_names_of_the_outputs_are_printed_escaped(tmp_path, write):
    paths = sweeps(write, ["a", "b"])
    page = str(tmp_path / "p\x1b]0;t\x07.html")
    out, err = io.StringIO(), io.StringIO()
    assert cli.main(["-o", page, "--csv", page + ".csv", *paths], out=out, err=err) == 0
    text = out.getvalue()
    assert "\x1b" not in text and "\x07" not in text
    assert f"report: {tmp_path}/p\\x1b]0;t\\a.html\n" in text and "leaderboard: " in text
