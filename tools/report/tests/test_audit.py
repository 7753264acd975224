"""The audit section (--audit DIR): the figures of a small audit folder
against values worked out by hand, the three outputs, and a table of
folders and lines that are refused."""

import io
import json
import math
import os
import re

import fixtures
import pytest
from fixtures import QUALITY

from sweep_report import audit, cli, costs, records


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    status = cli.main(list(argv), out=out, err=err)
    return status, out.getvalue(), err.getvalue()


@pytest.fixture
def folder(tmp_path):
    return fixtures.write_audit(str(tmp_path / "audit"))


def test_the_figures_are_the_hand_computed_ones(folder):
    found = audit.compute(folder)
    assert [s.name for s in found.sets] == list(audit.RULE_SETS)
    # Spearman over the four settings' means (see fixtures.AUDIT_ROI): the same
    # order, two neighbours swapped (1 - 6 * 2 / (4 * 15)), the reverse, and
    # ties (ranks 3.5, 3.5, 1.5, 1.5 against 4, 3, 2, 1: 4 / sqrt(5 * 4)).
    want = {"as_specified": 1.0, "stop_first": 0.8, "closed_candles": -1.0,
            "stop_first_closed_candles": 2 / math.sqrt(5), "linear_short": 1.0, "with_funding": 1.0}
    assert found.correlations == pytest.approx(want, abs=1e-12)
    assert found.compared == dict.fromkeys(audit.RULE_SETS, 4)
    for rule_set in found.sets:
        assert (rule_set.rows, rule_set.trades, rule_set.failed) == (8, 8, 1)
    # The program's four lines, followed: the rank of the line holding each
    # setting under each set (0.05 and 0.1 share a line in the last set, as
    # do 0.15 and 0.2) and the setting's mean.
    moves = [(m.threshold, [m.ranks[n] for n in audit.RULE_SETS], [m.means[n] for n in audit.RULE_SETS])
             for m in found.moves]
    assert moves == [(0.05, [1, 1, 4, 1, 1, 1], pytest.approx([4, 4, 1, 4, 4, 3.9])),
                     (0.1, [2, 2, 3, 1, 2, 2], pytest.approx([3, 3, 2, 4, 3, 2.9])),
                     (0.15, [3, 4, 2, 2, 3, 3], pytest.approx([2, 1, 3, 1, 2, 1.9])),
                     (0.2, [4, 3, 1, 2, 4, 4], pytest.approx([1, 2, 4, 1, 1, 0.9]))]
    top = found.sets[3].leaders
    assert list(zip(top["threshold"], top["threshold_high"], top["mean_realized_roi_pct"])) == [
        (0.05, 0.1, 4.0), (0.15, 0.2, 1.0)]

    quality = found.quality.set_index("interval")
    assert list(quality.index) == ["1h", "2h", "all"]
    assert quality.loc["1h", ["series", "failed", "forming_last", "candles", "gaps", "duplicates",
                              "flat_bars", "zero_volume_bars", "ambiguous_bars", "trades",
                              "ambiguous_closes", "forming_closes", "impossible_bars", "bad_volumes",
                              "beyond_limit"]].tolist() == [2, 0, 1, 550, 2, 1, 3, 2, 2, 8, 3, 1, 2, 1, 1]
    assert quality.loc["2h", ["series", "failed", "forming_last", "candles", "trades"]].tolist() == [
        1, 1, 1, 79, 0]
    assert quality.loc["all", ["series", "failed", "candles", "trades"]].tolist() == [3, 1, 629, 8]
    shares = quality[["ambiguous_share", "ambiguous_close_share", "forming_close_share",
                      "flat_share", "zero_volume_share"]]
    assert shares.loc["1h"].tolist() == [2 / 550, 3 / 8, 1 / 8, 3 / 550, 2 / 550]
    assert shares.loc["all"].tolist() == [2 / 629, 3 / 8, 1 / 8, 3 / 629, 2 / 629]
    # 2h traded nothing: no share of trades.
    assert shares.loc["2h", "ambiguous_share"] == 0
    assert math.isnan(shares.loc["2h", "forming_close_share"])


def test_the_three_outputs_show_the_audit(folder, tmp_path):
    page, verdict = tmp_path / "r.html", tmp_path / "v.json"
    status, out, err = run("-o", str(page), "--stats-json", str(verdict), "--gross", "--audit", folder,
                           os.path.join(folder, "as_specified.jsonl"),
                           os.path.join(folder, "as_specified_trades.jsonl"))
    assert (status, err) == (0, "")
    got = json.loads(verdict.read_text())["audit"]
    assert got["against"] == "as_specified"
    sets = got["rule_sets"]
    assert list(sets) == list(audit.RULE_SETS)
    assert sets["stop_first"]["rank_correlation"] == pytest.approx(0.8, abs=1e-12)
    assert sets["closed_candles"]["rank_correlation"] == pytest.approx(-1, abs=1e-12)
    assert [line["threshold"] for line in sets["closed_candles"]["top"]] == [0.2, 0.15, 0.1, 0.05]
    assert sets["stop_first_closed_candles"]["lines"] == 2
    assert got["moves"][2]["ranks"] == {"as_specified": 3, "stop_first": 4, "closed_candles": 2,
                                        "stop_first_closed_candles": 2, "linear_short": 3,
                                        "with_funding": 3}
    assert got["quality"]["all"]["ambiguous_share"] == 2 / 629
    assert got["quality"]["2h"]["forming_close_share"] is None
    assert got["quality"]["1h"]["duplicates"] == 1

    section = out[out.index("audit " + folder):]
    assert "stop_first_closed_candles" in section
    quality = section[section.index("data quality per bar size"):].split("\n\n")[0].splitlines()
    assert quality[2].split()[:5] == ["1h", "2", "0", "550", "1"]
    assert "0.36 %" in quality[2] and "37.50 %" in quality[2] and "12.50 %" in quality[2]
    # flat bars, their share, bars without volume, their share
    assert quality[2].split()[7:13] == ["3", "0.55", "%", "2", "0.36", "%"]
    assert quality[-1].split()[:4] == ["all", "3", "1", "629"]
    moves = section[section.index("the top settings of as_specified"):].splitlines()
    assert moves[2].split() == ["strategy1_baseline", "1h", "0.05", "1", "(+4.00)", "1", "(+4.00)",
                                "4", "(+1.00)", "1", "(+4.00)", "1", "(+4.00)", "1", "(+3.90)"]

    html = page.read_text()
    assert '<section id="audit">' in html and '<a href="#audit">' in html


def test_an_implausible_setting_is_counted_in_the_data_quality_table(tmp_path):
    roi = {**fixtures.AUDIT_ROI,
           "as_specified": [(50000, 2)] + fixtures.AUDIT_ROI["as_specified"][1:]}
    folder = fixtures.write_audit(str(tmp_path / "audit"), roi=roi)
    page, verdict = tmp_path / "r.html", tmp_path / "v.json"
    status, out, err = run("-o", str(page), "--stats-json", str(verdict), "--audit", folder,
                           os.path.join(folder, "as_specified.jsonl"),
                           os.path.join(folder, "as_specified_trades.jsonl"))
    assert (status, err) == (0, "")
    quality = json.loads(verdict.read_text())["audit"]["quality"]
    assert {k: v["implausible"] for k, v in quality.items()} == {"1h": 1, "2h": 0, "all": 1}
    lines = out[out.index("data quality per bar size"):].splitlines()
    assert [_cell(lines, "implausible settings", k) for k in ("1h", "2h", "all")] == ["1", "0", "1"]
    table = page.read_text().split("<h3>Data quality per bar size</h3>")[1].split("</table>")[0]
    heads = re.findall(r"<th[^>]*>(.*?)</th>", table)
    rows = {cells[0]: cells for cells in (re.findall(r"<td[^>]*>(.*?)</td>", r)
                                          for r in table.split("<tr")[2:])}
    at = heads.index("implausible settings")
    assert [rows[k][at] for k in ("1h", "2h", "all")] == ["1", "0", "1"], (heads, rows)


def _cell(lines, head, key, left=False):
    """The cell of the row whose first cell is `key`, under `head`, in the
    first table (a head line, rows up to a blank line) that has both: the
    text ending where the head ends (starting where it starts when
    `left`)."""
    for n, line in enumerate(lines):
        found = re.search(rf"(?<!\S){re.escape(head)}(?!\S)", line)
        if not found:
            continue
        for row in lines[n + 1:]:
            if not row:
                break
            if row.startswith(key + " "):
                if left:
                    return row[found.start():].split("  ")[0]
                return row[:found.end()].split("  ")[-1].strip()
    return None


# (head, row, the cell, left-aligned): one cell of each of the four tables.
AUDIT_CELLS = [
    ("rank corr.", "stop_first_closed_candles", "0.894", False),
    ("best %", "closed_candles", "+4.00", False),
    ("stop_first_closed_candles", "2", "strategy1_baseline 1h 0.15-0.2", True),
    ("closed_candles", "4", "strategy1_baseline 1h 0.05", True),
    ("stop_first_closed_candles", "strategy1_baseline 1h 0.15", "2 (+1.00)", False),
    ("flat bars", "1h", "3", False),
    ("of candles", "all", "0.48 %", False),  # the first: flat bars, 3 of 629
    ("ambiguous closes", "1h", "3", False),
    ("forming closes", "all", "1", False),
]


@pytest.mark.parametrize("width", [None, 100, 80, 60])
def test_the_audit_tables_fit_the_width_every_cell_whole_under_its_head(folder, tmp_path,
                                                                        monkeypatch, width):
    if width is None:
        monkeypatch.delenv("COLUMNS", raising=False)
    else:
        monkeypatch.setenv("COLUMNS", str(width))
    status, out, err = run("-o", str(tmp_path / "r.html"), "--audit", folder,
                           os.path.join(folder, "as_specified.jsonl"))
    assert (status, err) == (0, "")
    lines = out[re.search(r"^audit\b", out, re.M).start():].splitlines()
    if width is not None:
        # Paths, words that cannot be split, may be longer.
        assert max(len(line) for line in lines if str(tmp_path) not in line) <= width
    for head, key, want, left in AUDIT_CELLS:
        assert _cell(lines, head, key, left) == want, (head, key)
    # Without a width the rule sets stand side by side; at 80 one or two a table.
    heads = [line for line in lines if line.startswith("#  ")]
    assert [len(h.split()) for h in heads] == {None: [7], 100: [3, 3, 3], 80: [3, 3, 3], 60: [2] * 6}[width]


def test_a_rule_set_whose_every_download_failed_has_no_figures(folder, tmp_path):
    # closed_candles with every series failed (as when each reply held 80
    # candles, one of them forming): nothing to rank or correlate.
    lines = [records.result_line((fixtures.AUDIT_RUN, fixtures.AUDIT_HOST, records.PROVIDER, inst,
                                  interval, "", 0, 0), (0,) * 6, error="candles too few: 79")
             for inst, interval in (("A-USDT-SWAP", "1h"), ("B-USDT-SWAP", "1h"), ("A-USDT-SWAP", "2h"))]
    with open(os.path.join(folder, "closed_candles.jsonl"), "w") as f:
        f.write("".join(line + "\n" for line in lines))
    open(os.path.join(folder, "closed_candles_trades.jsonl"), "w").close()
    verdict = tmp_path / "v.json"
    # With a fee: a set without trades has none to take it off.
    status, out, err = run("-o", str(tmp_path / "r.html"), "--stats-json", str(verdict), "--fee-bps", "10",
                           "--audit", folder, os.path.join(folder, "as_specified.jsonl"),
                           os.path.join(folder, "as_specified_trades.jsonl"))
    assert (status, err) == (0, "")
    got = json.loads(verdict.read_text())["audit"]
    assert got["rule_sets"]["closed_candles"] | {"top": None} == {
        "rows": 0, "trades": 0, "failed": 3, "lines": 0, "rank_correlation": None,
        "settings_compared": 0, "top": None}
    assert got["rule_sets"]["closed_candles"]["top"] == []
    assert [m["ranks"]["closed_candles"] for m in got["moves"]] == [None] * 4
    assert [m["mean_roi_pct"]["closed_candles"] for m in got["moves"]] == [None] * 4
    line = next(line for line in out.splitlines() if line.startswith("closed_candles "))
    assert line.split() == ["closed_candles", "0", "0", "3", "-", "0", "-"]


def test_without_audit_the_outputs_have_no_audit(folder, tmp_path):
    verdict = tmp_path / "v.json"
    status, out, _ = run("-o", str(tmp_path / "r.html"), "--stats-json", str(verdict),
                         os.path.join(folder, "as_specified.jsonl"))
    assert status == 0
    assert "audit" not in json.loads(verdict.read_text())
    assert "rule set" not in out and 'id="audit"' not in (tmp_path / "r.html").read_text()


def test_costs_are_taken_off_every_set(folder):
    # Each row's one trade, a long closed at the window's end at 101 after an
    # entry at 100: 10 bp of its value on either fill, 0.5 + 0.5 x 1.01 points.
    net = audit.compute(folder, costs.Fees(10, 10, 0))
    for rule_set in net.sets:
        gross = rule_set.means + 1.005
        assert gross.tolist() == pytest.approx(audit.compute(folder).sets[
            audit.RULE_SETS.index(rule_set.name)].means.tolist(), abs=1e-12)


def _quality(**changes):
    """QUALITY with the first line changed (a member set to None is removed)."""
    first = {k: v for k, v in {**QUALITY[0], **changes}.items() if v is not None}
    return [first] + QUALITY[1:]


QUALITY_PATH = "data_quality.jsonl"

# (what is wrong, the data-quality lines or raw text, the message's tail)
HOSTILE_QUALITY = [
    ("not JSON", ["{\"inst_id\": "], ":1: not a JSON line"),
    ("an array", ["[1, 2]"], ":1: an array where a data-quality object was expected"),
    ("null", ["null"], ":1: null where a data-quality object was expected"),
    ("a member missing", _quality(gaps=None), ':1: not a data-quality line (missing "gaps")'),
    ("a member too many", _quality(spread=3), ':1: not a data-quality line (unexpected "spread")'),
    ("a count as text", _quality(candles="300"), ':1: "candles" must be a whole number, not "300"'),
    ("a count as a fraction", _quality(trades=4.5), ':1: "trades" must be a whole number, not 4.5'),
    ("a count as true", _quality(gaps=True), ':1: "gaps" must be a whole number, not true'),
    ("forming_last as 1", _quality(forming_last=1), ':1: "forming_last" must be a boolean, not an integer'),
    ("a negative count", _quality(flat_bars=-1), ':1: "flat_bars" is -1, below 0'),
    ("inst_id a number", _quality(inst_id=7), ':1: "inst_id" must be a string, not an integer'),
    ("inst_id empty", _quality(inst_id=""), ':1: "inst_id" is empty'),
    ("an unknown bar size", _quality(interval="4h"), ':1: "interval" "4h" is not one of the bar sizes'),
    ("more flat bars than candles", _quality(flat_bars=301), ':1: "flat_bars" 301 exceeds "candles" 300'),
    ("more impossible bars than candles", _quality(impossible_bars=301),
     ':1: "impossible_bars" 301 exceeds "candles" 300'),
    ("a negative zero-volume count", _quality(zero_volume_bars=-2), ':1: "zero_volume_bars" is -2, below 0'),
    ("more bars without volume than candles", _quality(zero_volume_bars=301),
     ':1: "zero_volume_bars" 301 exceeds "candles" 300'),
    ("flat and zero-volume bars overlapping", _quality(flat_bars=200, zero_volume_bars=101),
     ':1: "flat_bars" 200 and "zero_volume_bars" 101 exceed "candles" 300: a bar is one or the other'),
    ("every candle a duplicate", _quality(duplicates=300), ':1: "duplicates" 300: the first of 300'),
    ("more closes than trades", _quality(ambiguous_closes=5), ':1: "ambiguous_closes" 5 exceeds "trades" 4'),
    ("forming closes, no forming candle", _quality(forming_last=False),
     ':1: "forming_closes" counted on a series whose newest candle was not forming'),
    ("forming, no candle", _quality(candles=0, duplicates=0, flat_bars=0, zero_volume_bars=0,
                                    ambiguous_bars=0, impossible_bars=0),
     ':1: "forming_last" is true on a series without candles'),
    ("ambiguous bars without their closes", _quality(ambiguous_bars=3, ambiguous_closes=2),
     ':1: "ambiguous_bars" 3 exceeds "ambiguous_closes" 2: each ambiguous bar closes a trade'),
    ("trades on a failed series", _quality(error="reply refused"),
     ':1: "trades" 4 on a failed series'),
    ("an empty error", _quality(error=""), ':1: "error" must be a text that is not empty'),
    ("a series twice", QUALITY + [QUALITY[0]], ":4: A-USDT-SWAP 1h again (first on line 1)"),
    ("a series not swept", QUALITY + [dict(QUALITY[1], inst_id="C-USDT-SWAP", trades=0,
                                           ambiguous_closes=0)],
     ":4: C-USDT-SWAP 1h is not a series of "),
    ("a series left out", QUALITY[1:], ": no line for A-USDT-SWAP 1h, a series of "),
    ("trades that do not add up", _quality(trades=5),
     ': "trades" add up to 9, but '),
    ("no line", [], ": holds no data-quality line"),
    # A sparse file: the line is far beyond the cap without the test holding it.
    ("a line beyond the cap", lambda f: (f.write(fixtures.quality_line(QUALITY[0]) + "\n{"),
                                         f.truncate(f.tell() + 3 * audit.MAX_QUALITY_LINE)),
     f":2: a line longer than {audit.MAX_QUALITY_LINE:,} bytes, which tolvarent-audit never writes"),
]


@pytest.mark.parametrize("lines, tail", [case[1:] for case in HOSTILE_QUALITY],
                         ids=[case[0] for case in HOSTILE_QUALITY])
def test_a_wrong_data_quality_line_is_refused(tmp_path, lines, tail):
    folder = str(tmp_path / "audit")
    fixtures.write_audit(folder, quality=[])
    with open(os.path.join(folder, QUALITY_PATH), "w") as f:
        if callable(lines):
            lines(f)
        else:
            f.write("".join((line if isinstance(line, str) else fixtures.quality_line(line)) + "\n"
                            for line in lines))
    _refused(tmp_path, folder, os.path.join(folder, QUALITY_PATH) + tail)


def _remove(folder, name):
    os.remove(os.path.join(folder, name))


def _append(folder, name, source):
    with open(os.path.join(folder, source)) as f:
        line = f.readline()
    with open(os.path.join(folder, name), "a") as f:
        f.write(line)


def _drop_last(folder, name):
    path = os.path.join(folder, name)
    with open(path) as f:
        lines = f.readlines()
    with open(path, "w") as f:
        f.writelines(lines[:-1])


def _restamp(folder, name):
    path = os.path.join(folder, name)
    with open(path) as f:
        lines = f.readlines()
    lines[1] = lines[1].replace(fixtures.AUDIT_RUN, "2026-12-17T01:00:00Z")
    with open(path, "w") as f:
        f.writelines(lines)


def _spoil(folder, name):
    path = os.path.join(folder, name)
    with open(path) as f:
        lines = f.readlines()
    lines[2] = lines[2].replace('"threshold":0.15', '"threshold":"0.15"')
    with open(path, "w") as f:
        f.writelines(lines)


# (what is wrong, how the folder is spoilt, the message: the file's name
# within the folder and its tail)
HOSTILE_FOLDERS = [
    ("a result file missing", lambda d: _remove(d, "stop_first.jsonl"),
     "stop_first.jsonl: missing: an audit folder holds the result and trade files of each rule set"),
    ("one file of the funding set missing", lambda d: _remove(d, "with_funding_trades.jsonl"),
     "with_funding_trades.jsonl: missing"),
    ("a trade file missing", lambda d: _remove(d, "closed_candles_trades.jsonl"),
     "closed_candles_trades.jsonl: missing"),
    ("the data quality missing", lambda d: _remove(d, "data_quality.jsonl"), "data_quality.jsonl: missing"),
    ("a trade line among the results",
     lambda d: _append(d, "stop_first.jsonl", "stop_first_trades.jsonl"),
     "stop_first.jsonl:10: a trade line in the result file"),
    ("a result line among the trades",
     lambda d: _append(d, "closed_candles_trades.jsonl", "closed_candles.jsonl"),
     "closed_candles_trades.jsonl:9: a result line in the trade file"),
    ("no result line", lambda d: open(os.path.join(d, "stop_first.jsonl"), "w").close(),
     "stop_first.jsonl: holds no result line"),
    ("a trade line missing", lambda d: _drop_last(d, "stop_first_trades.jsonl"),
     "stop_first_trades.jsonl: holds 7 trades, but the result lines of "),
    ("another audit's line", lambda d: _restamp(d, "closed_candles.jsonl"),
     'closed_candles.jsonl:2: "run_at" "2026-12-17T01:00:00Z" differs from the audit\'s'),
    ("a result line of the wrong type", lambda d: _spoil(d, "stop_first_closed_candles.jsonl"),
     'stop_first_closed_candles.jsonl:3: "threshold" must be a number, not a string'),
]


@pytest.mark.parametrize("spoil, tail", [case[1:] for case in HOSTILE_FOLDERS],
                         ids=[case[0] for case in HOSTILE_FOLDERS])
def test_a_wrong_audit_folder_is_refused(tmp_path, spoil, tail):
    folder = fixtures.write_audit(str(tmp_path / "audit"))
    spoil(folder)
    _refused(tmp_path, folder, os.path.join(folder, tail))


def test_a_missing_folder_is_refused(tmp_path):
    _refused(tmp_path, str(tmp_path / "nowhere"),
             f"{tmp_path / 'nowhere'}: no such audit folder")


def test_audit_goes_with_a_report_not_an_ingest(tmp_path, capsys):
    with pytest.raises(SystemExit) as stop:
        cli.parse(["--ingest", "x.jsonl", "--store", str(tmp_path), "--audit", str(tmp_path)])
    assert stop.value.code == 2
    assert "--audit goes with a report, not with --ingest" in capsys.readouterr().err


def _refused(tmp_path, folder, message):
    """The report over the fixture's own results with `--audit folder`
    stops with `message` and status 1, and writes no file."""
    inputs = tmp_path / "inputs"
    fixtures.write_audit(str(inputs))
    page, verdict = tmp_path / "r.html", tmp_path / "v.json"
    status, out, err = run("-o", str(page), "--stats-json", str(verdict), "--audit", folder,
                           str(inputs / "as_specified.jsonl"))
    assert (status, out) == (1, "")
    assert err.startswith("report: " + message), err
    assert err.count("\n") == 1 and "Traceback" not in err
    assert not page.exists() and not verdict.exists()


def _lines_of(path, keep=lambda line: True, stamp=None):
    """The lines of `path` that `keep` keeps, restamped with `stamp`."""
    with open(path) as f:
        lines = [line for line in f if keep(line)]
    return [line.replace(fixtures.AUDIT_RUN, stamp) if stamp else line for line in lines]


def _inputs(tmp_path, folder, how):
    """The report's inputs, made from the audit's own as_specified files."""
    results = os.path.join(folder, "as_specified.jsonl")
    trades = os.path.join(folder, "as_specified_trades.jsonl")
    if how == "its own lines":
        return [results, trades]
    path = tmp_path / "report" / "sweep.jsonl"
    path.parent.mkdir()
    lines = _lines_of(results)
    if how == "another sweep":
        other = fixtures.write_audit(str(tmp_path / "other"),
                                     roi=dict(fixtures.AUDIT_ROI,
                                              as_specified=fixtures.AUDIT_ROI["stop_first"]))
        lines = _lines_of(os.path.join(other, "as_specified.jsonl"))
    elif how == "an instrument more":
        lines += [line.replace("A-USDT-SWAP", "C-USDT-SWAP") for line in lines if "A-USDT-SWAP" in line]
    elif how == "an instrument fewer":
        lines = [line for line in lines if "B-USDT-SWAP" not in line]
    elif how == "a failed download fewer":
        lines = [line for line in lines if '"error"' not in line]
    elif how == "a trade fewer":
        (tmp_path / "report" / "trades.jsonl").write_text("".join(_lines_of(trades)[:-1]))
    elif how == "two runs":
        lines += _lines_of(results, stamp="2026-12-17T01:00:00Z")
    path.write_text("".join(lines))
    return [str(p) for p in sorted(path.parent.iterdir())]


# (the report's inputs, its options, the message's tail after the audit's
# file, or None: accepted)
AGAINST_THE_REPORT = [
    ("its own lines", [], None),
    ("its own lines", ["--fee-bps", "10", "--closed-only"], None),
    ("two runs", ["--run", fixtures.AUDIT_RUN], None),
    ("another sweep", [], "A-USDT-SWAP 1h strategy1_baseline 0.15: 1 row, 1 trade, 1 won, ROI 3, max "
                          "drawdown 0 in the audit, 1 row, 1 trade, 1 won, ROI 1.5, max drawdown 0 in "
                          "the report\n"),
    ("an instrument more", [], "the audit swept 2 instruments, the report's lines hold 3; only in the "
                               "report: C-USDT-SWAP\n"),
    ("an instrument fewer", [], "the audit swept 2 instruments, the report's lines hold 1; only in the "
                                "audit: B-USDT-SWAP\n"),
    ("a failed download fewer", [], "the audit has 1 failed download on 1 instrument, the report's "
                                    "lines 0 on 0\n"),
    ("a trade fewer", [], "the audit holds 8 trades, the report's trade files 7\n"),
    ("two runs", [], "the report covers 2 runs (2026-12-16T01:00:00Z to 2026-12-17T01:00:00Z) and an "
                     "audit is of one sweep; choose the audited run with --run\n"),
]


@pytest.mark.parametrize("how, options, tail", AGAINST_THE_REPORT,
                         ids=[f"{case[0]} {' '.join(case[1])}".strip() for case in AGAINST_THE_REPORT])
def test_an_audit_of_another_sweep_is_refused_naming_both(folder, tmp_path, how, options, tail):
    inputs = _inputs(tmp_path, folder, how)
    page, verdict = tmp_path / "r.html", tmp_path / "v.json"
    status, out, err = run("-o", str(page), "--stats-json", str(verdict), *options, "--audit", folder,
                           *inputs)
    if tail is None:
        assert (status, err) == (0, "")
        assert json.loads(verdict.read_text())["audit"]["rule_sets"]["as_specified"]["rows"] == 8
        return
    assert (status, out) == (1, "")
    assert err == (f"report: {os.path.join(folder, 'as_specified.jsonl')}: not the sweep of the "
                   f"report's lines ({', '.join(inputs)}): " + tail)
    assert not page.exists() and not verdict.exists()


def test_the_audit_is_held_to_the_store_it_is_reported_beside(folder, tmp_path):
    directory = str(tmp_path / "store")
    assert run("--ingest", *_inputs(tmp_path, folder, "its own lines"), "--store", directory)[0] == 0
    status, _, err = run("-o", str(tmp_path / "r.html"), "--store", directory, "--audit", folder)
    assert (status, err) == (0, "")
    other = str(tmp_path / "other-store")
    assert run("--ingest", *_inputs(tmp_path, folder, "another sweep"), "--store", other)[0] == 0
    status, _, err = run("-o", str(tmp_path / "r.html"), "--store", other, "--audit", folder)
    assert status == 1
    assert err.startswith(f"report: {os.path.join(folder, 'as_specified.jsonl')}: not the sweep of "
                          f"the report's lines (the store {other}): A-USDT-SWAP 1h "), err


def test_an_audit_without_the_funding_set_shows_the_others(folder):
    # tolvarent-audit leaves the funding set out of an archive without the
    # funding-rate histories.
    _remove(folder, "with_funding.jsonl")
    _remove(folder, "with_funding_trades.jsonl")
    found = audit.compute(folder)
    assert [s.name for s in found.sets] == [n for n in audit.RULE_SETS if n != "with_funding"]
    assert all("with_funding" not in m.ranks for m in found.moves)
