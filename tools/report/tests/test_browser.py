"""Opens a generated report in headless Chromium, driven through its DevTools
protocol: every chart is drawn, nothing is logged as an error, nothing is
fetched but the file itself and the plotly.js beside it, and the tables
sort; at 1024 and 1400 px nothing scrolls sideways, toolbars cover no text,
the interval chart draws the simultaneous intervals and heatmap cells
without a trade are blank."""

import csv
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

from sweep_report import cli, columns, page, reading, runs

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

    def evaluate(self, expression, wait=False):
        """The value of `expression`; with `wait`, of the promise it gives."""
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=wait)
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
    forward table; instruments enough for the chance test, and settings
    that never trade (strategy1_baseline 2h 0.4 and 0.5)."""
    sweep, trades = tmp_path / "sweep.jsonl", tmp_path / "trades.jsonl"
    subprocess.run([sys.executable, *GENERATOR, "--rows", "6000", "--instruments-per-run", "12",
                    "--failure-share", "0.05", "--quiet", "strategy1_baseline/2h/0.4",
                    "-o", str(sweep), "--trades-out", str(trades)],
                   check=True, cwd=PACKAGE_DIR)
    written = tmp_path / "report.html"
    assert cli.main(["-o", str(written), "--csv", str(tmp_path / "board.csv"), "--forward", "3",
                     str(sweep), str(trades)], out=open(os.devnull, "w")) == 0
    return written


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
        assert len(line) == 12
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

    # Sorting: by mean ROI descending, then ascending; the lines without a
    # trade have no value and stay last.
    column = ("[...document.querySelectorAll('#leaderboard tbody tr')]"
              ".map(r => [r.cells[10].textContent, parseFloat(r.cells[10].dataset.v)])")
    head = "document.querySelectorAll('#leaderboard thead th')[10]"
    assert browser.evaluate(f"{head}.textContent") == "mean ROI %"
    browser.evaluate(f"{head}.click()")
    cells = browser.evaluate(column)
    values = [v for _, v in cells if v is not None]
    # Thresholds with identical rows share a line, so there are fewer than 112.
    assert values == sorted(values, reverse=True) and 14 <= len(values) < 112
    # strategy1_baseline 2h 0.4-0.5: one line, as their rows are identical.
    assert [t for t, v in cells if v is None] == [columns.NO_TRADE]
    assert cells[-1][1] is None
    browser.evaluate(f"{head}.click()")
    cells = browser.evaluate(column)
    assert [v for _, v in cells if v is not None] == sorted(values)
    assert cells[-1][1] is None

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
    assert {url for url in fetched if not url.startswith("data:")} == {
        report.as_uri(), (report.parent / page.PLOTLY_FILE).as_uri()}


# Every box that could scroll sideways, and the page itself: [name,
# scrollWidth, clientWidth].
WIDTHS = """[["page", document.documentElement.scrollWidth, document.documentElement.clientWidth],
  ...[...document.querySelectorAll(".scroll")].map(b =>
      [b.closest("section").id, b.scrollWidth, b.clientWidth])]"""

# The leaderboard's heads: [text, shown].
BOARD_HEADS = """[...document.querySelectorAll("#leaderboard thead th")].map(h =>
  [h.textContent, getComputedStyle(h).display !== "none"])"""

# Each chart's y axis title with its tick labels as drawn.
Y_TICKS = """[...document.querySelectorAll("div.chart")].map(c => [
  (c.querySelector(".g-ytitle") || {}).textContent,
  [...c.querySelectorAll(".ytick text")].map(t => t.textContent)])"""

# Per chart: its caption, whether it has a toolbar, and the texts drawn in
# the chart or its caption that the toolbar's box overlaps.
TOOLBARS = """[...document.querySelectorAll("figure.chart-box")].map(f => {
  const bar = f.querySelector(".modebar");
  const box = bar && bar.getBoundingClientRect();
  const hit = [...f.querySelectorAll("svg text, figcaption")].filter(t => {
    const r = t.getBoundingClientRect();
    return box && r.width > 0 && r.left < box.right && box.left < r.right
           && r.top < box.bottom && box.top < r.bottom;
  }).map(t => t.textContent);
  return [f.querySelector("figcaption").textContent, !!bar && box.width > 0, hit];
})"""

# The interval chart's error bars as drawn, per trace: its name and, for
# each bar, its label and the data values its ends stand at on the x axis.
INTERVAL_BARS = """(() => {
  const gd = document.querySelector("#leaderboard div.chart");
  const axis = gd._fullLayout.xaxis, plot = gd.querySelector(".nsewdrag").getBoundingClientRect();
  const ticks = new Map([...gd.querySelectorAll("g.ytick text")].map(t => {
    const r = t.getBoundingClientRect(); return [(r.top + r.bottom) / 2, t.textContent]; }));
  const label = y => { let best = null, gap = Infinity;
    ticks.forEach((text, at) => { if (Math.abs(at - y) < gap) { gap = Math.abs(at - y); best = text; } });
    return gap < 4 ? best : null; };
  return [...gd.querySelectorAll("g.scatterlayer g.trace")].map((trace, n) => [
    gd.data[n].name,
    [...trace.querySelectorAll("path.xerror")].map(p => {
      const r = p.getBoundingClientRect();
      return [label((r.top + r.bottom) / 2), axis.p2l(r.left - plot.left),
              axis.p2l(r.right - plot.left), axis.p2l(1) - axis.p2l(0)];
    })]);
})()"""

# For each given [strategy, bar size, threshold label] of a heatmap: the
# cell's value in the mean ROI map, the texts written inside it and the
# alpha of the drawn image at its centre (0: nothing drawn).
HEATMAP_BLANKS = """(async cells => {
  const centre = e => { const b = e.getBoundingClientRect();
                        return [(b.left + b.right) / 2, (b.top + b.bottom) / 2]; };
  const out = [];
  for (const [strategy, bar, threshold] of cells) {
    const box = [...document.querySelectorAll("#heatmaps figure.chart-box")].find(f =>
      f.querySelector("figcaption").textContent === strategy + ": mean realised ROI %");
    const gd = box.querySelector("div.chart"), trace = gd.data[0];
    const find = (axis, text) => [...gd.querySelectorAll(`g.${axis}tick text`)]
      .find(t => t.textContent === text);
    const [x] = centre(find("x", threshold)), [, y] = centre(find("y", bar));
    const image = gd.querySelector("g.hm image"), at = image.getBoundingClientRect();
    const picture = new Image();
    picture.src = image.getAttribute("href");
    await picture.decode();
    const canvas = document.createElement("canvas");
    canvas.width = picture.naturalWidth; canvas.height = picture.naturalHeight;
    const context = canvas.getContext("2d");
    context.drawImage(picture, 0, 0);
    const alpha = context.getImageData(Math.floor((x - at.left) / at.width * canvas.width),
                                       Math.floor((y - at.top) / at.height * canvas.height), 1, 1).data[3];
    const width = at.width / trace.x.length, height = at.height / trace.y.length;
    const texts = [...gd.querySelectorAll("g.annotation")].filter(a => {
      const [ax, ay] = centre(a); return Math.abs(ax - x) < width / 2 && Math.abs(ay - y) < height / 2;
    }).map(a => a.textContent);
    out.push([trace.z[trace.y.indexOf(bar)][trace.x.indexOf(threshold)], texts, alpha]);
  }
  return out;
})"""

# The colour of every trace of every chart, by the trace's name.
TRACE_COLOURS = """[...document.querySelectorAll("div.chart")].flatMap(gd => gd._fullData.map(t =>
  [t.name, (t.marker && typeof t.marker.color === "string" && t.type === "bar") ? t.marker.color
           : (t.line && t.line.color) || null]))"""


def board_lines(report):
    """The CSV's leaderboard lines, one per group of identical thresholds,
    by their label."""
    with open(report.parent / "board.csv", newline="") as f:
        lines = [line for line in csv.DictReader(f) if line["threshold"] == line["same_as_threshold"]]
    return {f"{line['strategy']} {line['interval']} "
            f"{columns.threshold_range(float(line['threshold']), float(line['threshold_high']))}": line
            for line in lines}


def line_at(lines, strategy, bar, threshold):
    """The line of `lines` (board_lines) that holds the setting."""
    return next(line for line in lines.values()
                if (line["strategy"], line["interval"]) == (strategy, bar)
                and float(line["threshold"]) <= float(threshold) <= float(line["threshold_high"]))


def open_at(browser, report, width):
    deadline = time.monotonic() + DEADLINE
    browser.connect(deadline)
    for domain in ("Runtime", "Log"):
        browser.call(f"{domain}.enable")
    browser.call("Emulation.setDeviceMetricsOverride", width=width, height=900,
                 deviceScaleFactor=1, mobile=False)
    browser.call("Page.navigate", url=report.as_uri())
    browser.wait_for("document.readyState === 'complete'", deadline)
    browser.wait_for(CHARTS_DRAWN, deadline)
    assert browser.evaluate("window.innerWidth") == width


@pytest.mark.parametrize("width", [1024, 1400])
def test_the_page_fits_its_width_and_draws_what_a_reader_can_trust(browser, report, width):
    open_at(browser, report, width)

    # Nothing scrolls sideways: the leaderboard hides columns instead, by
    # the terminal's drop order, and says which.
    for name, scroll, client in browser.evaluate(WIDTHS):
        assert scroll <= client, name
    heads = browser.evaluate(BOARD_HEADS)
    by_head = {c.page.head: c.name for c in columns.shown("page") if c.page is not None}
    hidden = [by_head[text] for text, shown in heads if not shown]
    assert hidden == columns.drop_order("page")[:len(hidden)]
    if width == 1024:
        assert hidden  # 18 columns do not fit
    said = browser.evaluate("document.getElementById('board-hidden').textContent")
    assert all(text in said for text, shown in heads if not shown)
    kept = {text for text, shown in heads if shown}
    assert {"mean ROI %", "simultaneous 95 % interval", "against chance"} <= kept
    # A sorted column's head carries an arrow: still no sideways scrolling.
    for n in range(len(heads)):
        browser.evaluate(f"document.querySelectorAll('#leaderboard thead th')[{n}].click()")
        for name, scroll, client in browser.evaluate(WIDTHS):
            assert scroll <= client, (heads[n], name)

    # Toolbars sit where no text is.
    bars = browser.evaluate(TOOLBARS)
    assert len(bars) == 11 and all(has for _, has, _ in bars)
    assert [(title, hit) for title, _, hit in bars if hit] == []

    # The interval chart draws each line's simultaneous interval, and says so.
    lines = board_lines(report)
    title = browser.evaluate("document.querySelector('#leaderboard figcaption').textContent")
    assert "simultaneous 95 % interval" in title
    traces = dict(browser.evaluate(INTERVAL_BARS))
    for name, low, high in (("simultaneous 95 % interval", "simultaneous_ci_low_pct",
                             "simultaneous_ci_high_pct"),
                            ("own 95 % interval", "roi_ci_low_pct", "roi_ci_high_pct")):
        drawn = traces[name]
        assert len(drawn) == 40
        for label, left, right, pixel in drawn:
            line = lines[label]
            assert int(line["trades"]) > 0
            # Within two pixels, and the CSV's four decimals.
            assert abs(left - float(line[low])) <= 2 * pixel + 1e-4, (name, label)
            assert abs(right - float(line[high])) <= 2 * pixel + 1e-4, (name, label)
    def width_of(label, low, high):
        return float(lines[label][high]) - float(lines[label][low])

    # Counting every setting widens every line's interval.
    assert all(width_of(label, "simultaneous_ci_low_pct", "simultaneous_ci_high_pct")
               > width_of(label, "roi_ci_low_pct", "roi_ci_high_pct")
               for label, _, _, _ in traces["simultaneous 95 % interval"])

    # Cells without a trade are blank in the mean ROI map; others are drawn.
    empty = [["strategy1_baseline", "2h", "0.4"], ["strategy1_baseline", "2h", "0.5"]]
    full = [["strategy1_baseline", "2h", "0.3"], ["strategy2_baseline", "2h", "0.5"]]
    assert all(int(line_at(lines, *cell)["trades"]) == 0 for cell in empty)
    assert all(int(line_at(lines, *cell)["trades"]) > 0 for cell in full)
    cells = browser.evaluate(f"{HEATMAP_BLANKS}({json.dumps(empty + full)})", wait=True)
    assert [c for c in cells[:2]] == [[None, [], 0], [None, [], 0]]
    for value, texts, alpha in cells[2:]:
        assert value is not None and texts == [f"{value:.2f}"] and alpha == 255

    # One colour per meaning: each strategy and exit reason has one colour,
    # on every chart, and no two share one.
    colours = {}
    for name, colour in browser.evaluate(TRACE_COLOURS):
        if name in ("strategy1_baseline", "strategy2_baseline", "stop-loss", "take-profit",
                    "end of window"):
            colours.setdefault(name, set()).add(colour)
    assert len(colours) == 5 and all(len(c) == 1 for c in colours.values()), colours
    assert len({c for found in colours.values() for c in found}) == 5

    axes = browser.evaluate(Y_TICKS)
    counts = [ticks for title, ticks in axes if title in ("instruments", "trades")]
    # Best combination per instrument, exit reasons, trade ROI, holding time.
    assert len(counts) == 4
    for ticks in counts:
        assert len(ticks) >= 2
        assert all(re.fullmatch(r"\d{1,3}(,\d{3})*", t) for t in ticks), ticks
    assert _problems(browser) == []


def test_best_per_instrument_accounts_for_every_instrument(browser, report):
    open_at(browser, report, 1400)
    table = browser.evaluate("""[...document.querySelectorAll('#instruments tbody tr')]
      .map(r => [...r.cells].map(c => c.textContent))""")
    left = browser.evaluate("""[...document.querySelectorAll('#without-best code')]
      .map(c => c.textContent)""")
    with open(report.parent / "sweep.jsonl") as f:
        swept = {line["inst_id"] for line in map(json.loads, f) if not line.get("error")}
    assert sorted([row[0] for row in table] + left) == sorted(swept)
    assert left  # the generated sweep has one without 5 trades on any setting
    # The threshold as the leaderboard's line gives it.
    lines = board_lines(report)
    for row in table:
        assert " ".join(row[1:4]) in lines, row
    assert any("-" in row[3] for row in table)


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
    assert quality[1][-6:-1] == ["0.36 %", "37.50 %", "12.50 %", "0.55 %", "0.36 %"]
    assert (quality[0][-1], quality[1][-1]) == ("implausible settings", "0")
    assert quality[2][-4] == "-"  # 2h made no trade
    # The new counts under their own heads, before the shares.
    assert quality[0][13:16] == ["impossible bars", "bad volumes", "rows past limit"]
    assert quality[1][13:16] == ["2", "1", "1"] and quality[2][13:16] == ["0", "3", "0"]
    bars = browser.evaluate("document.querySelectorAll('#audit div.chart g.bars path').length")
    assert bars >= 3  # the 1h shares and the 2h ambiguous share of 0 have a bar each
    assert _problems(browser) == []


def test_a_page_without_its_plotly_js_says_so(browser, report):
    (report.parent / page.PLOTLY_FILE).unlink()
    deadline = time.monotonic() + DEADLINE
    browser.connect(deadline)
    browser.call("Page.navigate", url=report.as_uri())
    browser.wait_for("document.readyState === 'complete'", deadline)
    said = browser.evaluate("document.querySelector('h1 + p.error').textContent")
    assert said == (f"plotly.js did not load: {page.PLOTLY_FILE} is missing beside this page, "
                    "so no chart is drawn.")
    # The tables are there all the same.
    assert browser.evaluate("document.querySelectorAll('#leaderboard tbody tr').length") > 14
