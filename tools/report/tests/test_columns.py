"""The one table of leaderboard columns: changing a column's row changes
it in every output, and nothing else does."""

import csv
import dataclasses
import html
import io
import json
import re

from sweep_report import cli, columns, synth


def report(tmp_path, monkeypatch, width):
    sweep = tmp_path / "s.jsonl"
    if not sweep.exists():
        synth.main(["--runs", "1", "--instruments-per-run", "30", "--failure-share", "0",
                    "--edge", "strategy2_baseline/1h/0.15=6", "-o", str(sweep), "--seed", "5"])
    out = io.StringIO()
    paths = {name: tmp_path / name for name in ("r.html", "b.csv", "v.json")}
    argv = ["-o", str(paths["r.html"]), "--csv", str(paths["b.csv"]), "--stats-json",
            str(paths["v.json"]), "--top", "3", str(sweep)]
    monkeypatch.setenv("COLUMNS", str(width))
    assert cli.main(argv, out=out) == 0
    with open(paths["b.csv"], newline="") as f:
        lines = list(csv.DictReader(f))
    page = paths["r.html"].read_text()
    board = page[page.index('<section id="leaderboard">'):]
    head = board.split("</thead>")[0]
    heads = [html.unescape(h) for h in re.findall(r"<th [^>]*>([^<]*)</th>", head)]
    terminal = out.getvalue().split("\n\n")[1].splitlines()
    return terminal, heads, json.loads(paths["v.json"].read_text())["best"], lines


def test_a_columns_row_places_it_in_every_output(tmp_path, monkeypatch):
    before_terminal, before_page, before_json, before_csv = report(tmp_path, monkeypatch, 200)
    # The win rate, shown with 3 decimals, right after the strategy on the
    # terminal, under a new page heading, in the JSON after the bar size,
    # and kept at every width.
    moved = [dataclasses.replace(c, form=columns.fixed(3), page=columns.Place("share won"),
                                 terminal=columns.Place("won", after="strategy"),
                                 json=columns.Place("won_share", after="interval"), drop=None)
             if c.name == "win_rate" else c for c in columns.LEADERBOARD]
    monkeypatch.setattr(columns, "LEADERBOARD", tuple(moved))
    terminal, page, best, lines = report(tmp_path, monkeypatch, 200)

    assert lines == before_csv  # the CSV's names did not change
    heads = re.split(r"\s{2,}", terminal[0].strip())
    was = re.split(r"\s{2,}", before_terminal[0].strip())
    assert heads == ["#", "strategy", "won"] + [h for h in was[2:] if h != "win rate"]
    top = lines[0]
    assert terminal[1].split()[:2] == [top["rank"], top["strategy"]]
    assert terminal[1].split()[2] == f"{int(top['wins']) / int(top['trades']):.3f}"
    assert page == [("share won" if h == "win rate" else h) for h in before_page]
    assert list(best) == ["strategy", "interval", "won_share"] + list(before_json)[2:]
    assert best["won_share"] is not None

    # Narrow: every column with a drop goes before the win rate does.
    narrow, _, _, _ = report(tmp_path, monkeypatch, 40)
    assert re.split(r"\s{2,}", narrow[0].strip())[:3] == ["#", "strategy", "won"]


def test_the_terminal_and_the_page_show_the_simultaneous_interval_and_the_chance_test(
        tmp_path, monkeypatch):
    # An edge large enough to beat chance among the 112 settings.
    synth.main(["--runs", "1", "--instruments-per-run", "30", "--failure-share", "0",
                "--edge", "strategy2_baseline/1h/0.15=15", "-o", str(tmp_path / "s.jsonl"),
                "--seed", "5"])
    terminal, page, best, lines = report(tmp_path, monkeypatch, 300)
    heads = re.split(r"\s{2,}", terminal[0].strip())
    assert "simultaneous 95 %" in heads and "chance" in heads
    assert {"simultaneous 95 % interval", "against chance"} <= set(page)
    by_rank = {}
    for line in lines:
        by_rank.setdefault(line["rank"], line)
    said = {}
    for text in terminal[1:]:
        cells = re.split(r"\s{2,}", text.strip())
        line = by_rank[cells[0]]
        low, high = line["simultaneous_ci_low_pct"], line["simultaneous_ci_high_pct"]
        interval = cells[heads.index("simultaneous 95 %")]
        chance = cells[heads.index("chance")]
        if low == "":
            assert (interval, chance) == ("-", "-")
        else:
            assert interval == f"{float(low):.2f} to {float(high):.2f}"
            assert chance == ("beats" if line["beats_chance"] == "True" else "within")
        said[cells[1:4] == ["strategy2_baseline", "1h", "0.15"]] = chance
    # The planted edge beats chance and is on the top lines shown; the
    # others do not.
    assert said == {True: "beats", False: "within"}
    assert best["simultaneous_ci_low_pct"] is not None
