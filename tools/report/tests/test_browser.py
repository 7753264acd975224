"""Opens a generated report in headless Chromium, driven through its DevTools
protocol: every chart is drawn, nothing is logged as an error, nothing is
fetched but the file itself, and the tables sort."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

import fixtures
import pytest
import websocket

from sweep_report import cli, reading, runs

HERE = os.path.dirname(__file__)
GENERATOR = ["-m", "sweep_report.synth"]
PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
DEADLINE = 60  # seconds for the browser to start, load and draw

pytestmark = pytest.mark.browser


class Browser:
    """One headless Chromium with a fresh profile, stopped by its PID."""

    def __init__(self, profile):
        binary = shutil.which("chromium")
        assert binary, "chromium is not installed (tools/report/test.sh installs it)"
        self.profile = profile
        self.process = subprocess.Popen(
            [binary, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-extensions", "--remote-debugging-port=0", f"--user-data-dir={profile}",
             "--window-size=1280,900", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.socket = None
        self.next_id = 0
        self.events = []

    def stop(self):
        if self.socket:
            self.socket.close()
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()

    def connect(self, deadline):
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        while not (os.path.exists(port_file) and open(port_file).read().count("\n") >= 1):
            assert self.process.poll() is None, "chromium exited at start"
            assert time.monotonic() < deadline, "chromium did not open its DevTools port"
            time.sleep(0.05)
        port = int(open(port_file).read().split()[0])
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10) as reply:
            pages = [t for t in json.load(reply) if t["type"] == "page"]
        self.socket = websocket.create_connection(pages[0]["webSocketDebuggerUrl"], timeout=10)

    def call(self, method, **params):
        self.next_id += 1
        ident = self.next_id
        self.socket.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == ident:
                assert "error" not in message, message
                return message.get("result", {})
            self.events.append(message)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        assert "exceptionDetails" not in result, result
        return result["result"].get("value")

    def wait_for(self, expression, deadline):
        while not self.evaluate(expression):
            assert time.monotonic() < deadline, f"still false: {expression}"
            time.sleep(0.1)


@pytest.fixture
def browser(tmp_path):
    opened = Browser(str(tmp_path / "profile"))
    try:
        yield opened
    finally:
        opened.stop()


@pytest.fixture
def report(tmp_path):
    """A report with every section: several runs, failures, trades and the
    forward table."""
    sweep, trades = tmp_path / "sweep.jsonl", tmp_path / "trades.jsonl"
    subprocess.run([sys.executable, *GENERATOR, "--rows", "3000", "--instruments-per-run", "6",
                    "--failure-share", "0.05", "-o", str(sweep), "--trades-out", str(trades)],
                   check=True, cwd=PACKAGE_DIR)
    page = tmp_path / "report.html"
    assert cli.main(["-o", str(page), "--forward", "3", str(sweep), str(trades)],
                    out=open(os.devnull, "w")) == 0
    return page


CHARTS_DRAWN = """(() => {
  const charts = [...document.querySelectorAll("div.chart")];
  return charts.length > 0 && charts.every(c => c.querySelector("svg.main-svg .plot *"));
})()"""


# For each heatmap with values written in it: the cell of row r and column c
# spans half a cell's width and height either side of the centres of its
# axis labels; every value must have one text inside its cell saying it.
HEATMAP_CELLS = """(() => {
  const centre = e => { const b = e.getBoundingClientRect();
                        return [(b.left + b.right) / 2, (b.top + b.bottom) / 2]; };
  const out = [];
  document.querySelectorAll("div.chart").forEach(gd => {
    const trace = gd.data && gd.data[0];
    if (!trace || trace.type !== "heatmap" || !(gd.layout.annotations || []).length) return;
    const image = gd.querySelector("g.hm image").getBoundingClientRect();
    const width = image.width / trace.x.length, height = image.height / trace.y.length;
    const ticks = axis => new Map([...gd.querySelectorAll(`g.${axis}tick text`)]
      .map(t => [t.textContent, centre(t)]));
    const xs = ticks("x"), ys = ticks("y");
    const texts = [...gd.querySelectorAll("g.annotation")].map(a => ({
      text: a.textContent, at: centre(a.querySelector("text"))}));
    const missing = [], misplaced = [];
    let placed = 0;
    trace.z.forEach((row, r) => row.forEach((value, c) => {
      if (value === null) return;
      const x = xs.get(String(trace.x[c])), y = ys.get(String(trace.y[r]));
      if (!x || !y) { missing.push([trace.y[r], trace.x[c], "no label"]); return; }
      const inside = texts.filter(t => Math.abs(t.at[0] - x[0]) < width / 2
                                       && Math.abs(t.at[1] - y[1]) < height / 2);
      if (inside.length !== 1) { misplaced.push([trace.y[r], trace.x[c], inside.length]); return; }
      const said = parseFloat(inside[0].text.replace(/,/g, ""));
      if (!(Math.abs(said - value) <= 0.005 + 1e-9 * Math.abs(value)))
        misplaced.push([trace.y[r], trace.x[c], inside[0].text, value]);
      else placed += 1;
    }));
    out.push({columns: trace.x.map(String), placed, missing, misplaced});
  });
  return out;
})()"""


def test_the_report_draws_offline_without_errors(browser, report):
    deadline = time.monotonic() + DEADLINE
    browser.connect(deadline)
    for domain in ("Network", "Runtime", "Log", "Page"):
        browser.call(f"{domain}.enable")
    browser.call("Page.navigate", url=report.as_uri())
    browser.wait_for("document.readyState === 'complete'", deadline)
    browser.wait_for(CHARTS_DRAWN, deadline)

    sections = browser.evaluate("[...document.querySelectorAll('section')].map(s => s.id)")
    assert sections == ["overview", "leaderboard", "heatmaps", "instruments", "failures",
                        "trades", "forward", "stability"]
    # The forward table: a line per run after the first, each naming the
    # three settings chosen, their ranks among all settings and a correlation.
    forward = browser.evaluate("""[...document.querySelectorAll('#forward tbody tr')]
      .map(r => [...r.cells].map(c => c.textContent))""")
    history = runs.select(reading.read_files([str(report.parent / "sweep.jsonl")])).runs
    assert len(history) >= 3
    assert [line[0] for line in forward] == [str(r) for r in history[1:]]
    for line in forward:
        chosen, ranks, correlation = line[1], line[-2], line[-1]
        assert len(line) == 14
        assert len(chosen.split("; ")) == 3
        # "-": a chosen setting without a new trade on that run.
        assert all(r == "-" or 1 <= int(r) <= 112 for r in ranks.split())
        assert correlation == "-" or -1 <= float(correlation) <= 1
    assert any(r != "-" for line in forward for r in line[-2].split())
    counts = browser.evaluate("""({
      charts: document.querySelectorAll("div.chart").length,
      svgs: document.querySelectorAll("div.chart svg.main-svg").length,
      heatmaps: document.querySelectorAll("div.chart g.hm image").length,
      bars: document.querySelectorAll("div.chart g.bars path").length,
      lines: document.querySelectorAll("div.chart g.scatterlayer path.js-line").length})""")
    # Intervals, 2 strategies x (ROI, trades) heatmaps, best bar sizes, 4 trade charts, runs.
    assert counts["charts"] == 11
    assert counts["svgs"] >= counts["charts"]
    assert counts["heatmaps"] == 5  # four heatmaps and MFE against MAE
    assert counts["bars"] > 0 and counts["lines"] == 5

    # Every heatmap value is written inside the cell of its bar size and
    # threshold, as the axes' labels place that cell.
    cells = browser.evaluate(HEATMAP_CELLS)
    assert len(cells) == 4
    for chart in cells:
        assert chart["placed"], chart
        assert chart["missing"] == [] and chart["misplaced"] == [], chart
    labels = {label for chart in cells for label in chart["columns"]}
    assert "0.05-0.1" in labels, labels  # thresholds with identical rows: one column

    # Sorting: by mean ROI descending, then ascending.
    column = ("[...document.querySelectorAll('#leaderboard tbody tr')]"
              ".map(r => parseFloat(r.cells[10].dataset.v))")
    head = "document.querySelectorAll('#leaderboard thead th')[10]"
    assert browser.evaluate(f"{head}.textContent") == "mean ROI %"
    browser.evaluate(f"{head}.click()")
    values = browser.evaluate(column)
    # Thresholds with identical rows share a line, so there are fewer than 112.
    assert values == sorted(values, reverse=True) and 14 <= len(values) < 112
    browser.evaluate(f"{head}.click()")
    assert browser.evaluate(column) == sorted(values)

    browser.call("Runtime.evaluate", expression="1")  # collect the events still queued
    problems = [e for e in browser.events if
                e["method"] == "Runtime.exceptionThrown"
                or (e["method"] == "Runtime.consoleAPICalled" and e["params"]["type"] in ("error", "assert"))
                or (e["method"] == "Log.entryAdded" and e["params"]["entry"]["level"] == "error")]
    assert problems == []
    # Heatmaps are drawn as data: images made in the page; anything else
    # but the file itself would be a fetch.
    fetched = {e["params"]["request"]["url"] for e in browser.events
               if e["method"] == "Network.requestWillBeSent"}
    assert {url for url in fetched if not url.startswith("data:")} == {report.as_uri()}


BOARD_WIDTHS = """(() => {
  const box = document.querySelector("#leaderboard .scroll");
  return [box.scrollWidth, box.clientWidth];
})()"""

# Each chart's y axis title with its tick labels as drawn.
Y_TICKS = """[...document.querySelectorAll("div.chart")].map(c => [
  (c.querySelector(".g-ytitle") || {}).textContent,
  [...c.querySelectorAll(".ytick text")].map(t => t.textContent)])"""


def test_at_1400_px_the_board_needs_no_sideways_scrolling_and_counts_tick_whole(browser, report):
    deadline = time.monotonic() + DEADLINE
    browser.connect(deadline)
    browser.call("Emulation.setDeviceMetricsOverride", width=1400, height=900,
                 deviceScaleFactor=1, mobile=False)
    browser.call("Page.navigate", url=report.as_uri())
    browser.wait_for("document.readyState === 'complete'", deadline)
    browser.wait_for(CHARTS_DRAWN, deadline)
    assert browser.evaluate("window.innerWidth") == 1400

    scroll, client = browser.evaluate(BOARD_WIDTHS)
    assert scroll <= client
    # A sorted column's head carries an arrow: still no sideways scrolling.
    heads = browser.evaluate("[...document.querySelectorAll('#leaderboard thead th')]"
                             ".map(h => h.textContent)")
    for n in range(len(heads)):
        browser.evaluate(f"document.querySelectorAll('#leaderboard thead th')[{n}].click()")
        scroll, client = browser.evaluate(BOARD_WIDTHS)
        assert scroll <= client, heads[n]

    axes = browser.evaluate(Y_TICKS)
    counts = [ticks for title, ticks in axes if title in ("instruments", "trades")]
    # Best combination per instrument, exit reasons, trade ROI, holding time.
    assert len(counts) == 4
    for ticks in counts:
        assert len(ticks) >= 2
        assert all(re.fullmatch(r"\d{1,3}(,\d{3})*", t) for t in ticks), ticks


def _problems(browser):
    """Errors the page threw or logged."""
    browser.call("Runtime.evaluate", expression="1")  # collect the events still queued
    return [e for e in browser.events if
            e["method"] == "Runtime.exceptionThrown"
            or (e["method"] == "Runtime.consoleAPICalled" and e["params"]["type"] in ("error", "assert"))
            or (e["method"] == "Log.entryAdded" and e["params"]["entry"]["level"] == "error")]


def test_the_audit_section_draws_its_tables_and_chart(browser, tmp_path):
    folder = fixtures.write_audit(str(tmp_path / "audit"))
    page = tmp_path / "report.html"
    assert cli.main(["-o", str(page), "--audit", folder, os.path.join(folder, "as_specified.jsonl")],
                    out=open(os.devnull, "w")) == 0
    deadline = time.monotonic() + DEADLINE
    browser.connect(deadline)
    for domain in ("Runtime", "Log", "Page"):
        browser.call(f"{domain}.enable")
    browser.call("Page.navigate", url=page.as_uri())
    browser.wait_for("document.readyState === 'complete'", deadline)
    browser.wait_for(CHARTS_DRAWN, deadline)

    assert browser.evaluate("[...document.querySelectorAll('section')].map(s => s.id)")[-1] == "audit"
    tables = browser.evaluate("""[...document.querySelectorAll('#audit table')].map(t =>
      [...t.rows].map(r => [...r.cells].map(c => c.textContent)))""")
    sets, side, moves, quality = tables
    assert [row[0] for row in sets[1:]] == list(fixtures.AUDIT_ROI)
    assert [row[4] for row in sets[1:]] == ["1.000", "0.800", "-1.000", "0.894", "1.000", "1.000"]
    # The top lines side by side: closed_candles ranks the thresholds in reverse.
    assert [row[5] for row in side[1:5]] == [f"strategy1_baseline 1h {t}"
                                             for t in ("0.2", "0.15", "0.1", "0.05")]
    assert side[1][7:9] == ["strategy1_baseline 1h 0.05-0.1", "4.00"]
    assert moves[3] == ["strategy1_baseline 1h 0.15", "3 (+2.00 %)", "4 (+1.00 %)", "2 (+3.00 %)",
                        "2 (+1.00 %)", "3 (+2.00 %)", "3 (+1.90 %)"]
    assert [row[0] for row in quality[1:]] == ["1h", "2h", "all"]
    assert quality[0][7:9] == ["flat bars", "zero-volume bars"]
    assert quality[1][7:9] == ["3", "2"]
    assert quality[1][-5:] == ["0.36 %", "37.50 %", "12.50 %", "0.55 %", "0.36 %"]
    assert quality[2][-3] == "-"  # 2h made no trade
    # The new counts under their own heads, before the shares.
    assert quality[0][13:16] == ["impossible bars", "bad volumes", "rows past limit"]
    assert quality[1][13:16] == ["2", "1", "1"] and quality[2][13:16] == ["0", "3", "0"]
    bars = browser.evaluate("document.querySelectorAll('#audit div.chart g.bars path').length")
    assert bars >= 3  # the 1h shares and the 2h ambiguous share of 0 have a bar each
    assert _problems(browser) == []
