"""The HTML report: one file that loads plotly.js from a file beside it
(PLOTLY_FILE, written once for every page of a folder; see cli) or, where
it has no folder, holds it; either way it opens offline and loads nothing
from anywhere else."""

import functools
import html
import json
import math
from collections.abc import Callable
from typing import Any

import plotly.graph_objects as go
import plotly.io as pio
from plotly.offline import get_plotlyjs, get_plotlyjs_version
from plotly.utils import PlotlyJSONEncoder

from . import audit, board, columns, implausible, records, words
from .figures import Figures

_CONFIG = {"displaylogo": False, "responsive": True}

# The plotly.js a page loads, named by its version: a page written by an
# older version keeps loading the file it was written with.
PLOTLY_FILE = f"plotly-{get_plotlyjs_version()}.min.js"


def plotly_js() -> str:
    """The text of PLOTLY_FILE."""
    return get_plotlyjs()


# One colour per meaning across the page: the strategies (in name order),
# the exit reasons, and the audit's shares; none is used for two things.
STRATEGY_COLOURS = ("#6a51a3", "#e6a100", "#17becf", "#a6761d")
EXIT_COLOURS = {"stop_loss": "#d62728", "tp_full": "#2ca02c", "end_of_window": "#7f7f7f"}
EXIT_NAMES = {"stop_loss": "stop-loss", "tp_full": "take-profit", "end_of_window": "end of window"}
SHARE_COLOURS = ("#e377c2", "#bcbd22", "#9edae5")
# The leaderboard's interval chart: the simultaneous interval and the
# line's own.
INTERVAL_COLOURS = {"simultaneous": "#222222", "own": "#c6cbd6"}

_STYLE = """
body { font-family: system-ui, sans-serif; margin: 1.5em auto; max-width: 1200px; color: #222;
       padding: 0 1em; }
h1 { font-size: 1.6em; } h2 { margin-top: 2em; border-bottom: 1px solid #ccc; }
nav a { margin-right: 1em; }
table { border-collapse: collapse; font-size: 0.8em; margin: 0.5em 0; }
th, td { padding: 0.2em 0.4em; border-bottom: 1px solid #eee; text-align: right; }
td { white-space: nowrap; }
td.text { white-space: normal; }
th { vertical-align: bottom; }
th { background: #f4f4f4; position: sticky; top: 0; }
td.text, th.text { text-align: left; }
table.sortable th { cursor: pointer; user-select: none; }
table.sortable th[data-order=asc]::after { content: " \\25B2"; }
table.sortable th[data-order=desc]::after { content: " \\25BC"; }
.scroll { max-height: 32em; overflow: auto; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(480px, 1fr)); gap: 1em; }
.chart { min-height: 380px; }
figure.chart-box { margin: 0; min-width: 0; }
figure.chart-box figcaption { font-weight: 600; font-size: 0.95em; margin: 0.6em 0 0.2em; }
.hidden-column { display: none; }
.legend-key { display: inline-block; width: 0.9em; height: 0.9em; margin: 0 0.3em 0 0.8em;
              vertical-align: -0.1em; }
.note { color: #555; font-size: 0.9em; }
code, .error { font-family: ui-monospace, monospace; font-size: 0.9em; word-break: break-all; }
"""

# Click a column head to sort by it; numbers sort by their data-v value.
_SORT_SCRIPT = """
document.querySelectorAll("table.sortable").forEach(function (table) {
  var heads = table.tHead.rows[0].cells;
  Array.prototype.forEach.call(heads, function (head, column) {
    head.addEventListener("click", function () {
      var descending = head.dataset.order !== "desc";
      var numeric = head.dataset.type === "number";
      var body = table.tBodies[0];
      var rows = Array.prototype.slice.call(body.rows);
      function key(row) {
        var cell = row.cells[column];
        if (!numeric) return cell.textContent;
        var value = parseFloat(cell.dataset.v);
        return isNaN(value) ? null : value;
      }
      rows.sort(function (a, b) {
        var x = key(a), y = key(b);
        if (x === y) return 0;
        if (x === null) return 1;
        if (y === null) return -1;
        var order = x < y ? -1 : 1;
        return descending ? -order : order;
      });
      Array.prototype.forEach.call(heads, function (h) { delete h.dataset.order; });
      head.dataset.order = descending ? "desc" : "asc";
      rows.forEach(function (row) { body.appendChild(row); });
    });
  });
});
"""


# Leaderboard columns carry data-drop, their place in the table's drop
# order (as on the terminal); while the table is wider than its box, the
# next is hidden, and a note names those hidden. Run again on a resize and
# after a sort (an arrow widens its head).
_FIT_SCRIPT = """
function fitBoard() {
  var box = document.querySelector("#leaderboard .scroll");
  if (!box) return;
  var cells = box.querySelectorAll("[data-drop]");
  cells.forEach(function (c) { c.classList.remove("hidden-column"); });
  var order = [];
  box.querySelectorAll("thead th[data-drop]").forEach(function (h) {
    order[parseInt(h.dataset.drop, 10)] = h.textContent;
  });
  var hidden = [];
  for (var n = 0; n < order.length && box.scrollWidth > box.clientWidth; n++) {
    box.querySelectorAll('[data-drop="' + n + '"]').forEach(function (c) {
      c.classList.add("hidden-column");
    });
    hidden.push(order[n]);
  }
  var note = document.getElementById("board-hidden");
  note.textContent = hidden.length ? "Hidden to fit the width (widen the window to see them): "
    + hidden.join(", ") + "." : "";
}
fitBoard();
window.addEventListener("resize", fitBoard);
document.querySelectorAll("#leaderboard thead th").forEach(function (h) {
  h.addEventListener("click", fitBoard);
});
"""


def _safe_json(value):
    """JSON that can stand inside a <script> element: <, > and & are
    escaped, so no text from the inputs can close the element."""
    text = json.dumps(value, cls=PlotlyJSONEncoder, separators=(",", ":"))
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


class _Charts:
    """Chart <div>s, and the script that draws them all once the page is
    laid out (a chart drawn earlier takes the width of a half-built grid).
    A chart's title is the page's caption above it, not plotly's: plotly's
    toolbar sits in the chart's top margin, which holds nothing else."""

    def __init__(self) -> None:
        self.calls: list[str] = []

    def div(self, figure: go.Figure, title: str) -> str:
        """`title` is plain text (escaped here)."""
        ident = f"chart-{len(self.calls) + 1}"
        figure.update_layout(margin=dict(l=60, r=20, t=_TOOLBAR_MARGIN, b=50))
        drawn = figure.to_plotly_json()
        drawn["layout"]["template"] = _template()
        self.calls.append(f'Plotly.newPlot("{ident}", {_safe_json(drawn["data"])}, '
                          f'{_safe_json(drawn["layout"])}, {_safe_json(_CONFIG)});')
        return (f'<figure class="chart-box"><figcaption>{_esc(title)}</figcaption>'
                f'<div id="{ident}" class="chart"></div></figure>')

    def script(self, plotly_src: str | None) -> str:
        """The drawing, or where plotly.js did not load, a line saying so."""
        said = (f"plotly.js did not load: {plotly_src} is missing beside this page, so no "
                "chart is drawn." if plotly_src else "plotly.js did not load.")
        notice = _safe_json(f'<p class="error">{_esc(said)}</p>')
        return ("<script>\nif (window.Plotly) {\n" + "\n".join(self.calls) + "\n} else {\n"
                f'document.querySelector("h1").insertAdjacentHTML("afterend", {notice});\n}}\n'
                "</script>")


# The chart's top margin in pixels: room for plotly's toolbar only.
_TOOLBAR_MARGIN = 32


@functools.lru_cache(maxsize=1)
def _template():
    # Resolved once: plotly rebuilds a named template on every use.
    return pio.templates["plotly_white"].to_plotly_json()


def _plain(text):
    """Text for a chart label: plotly reads a few HTML tags in labels, so
    names from the files are given with <, > and & as entities."""
    return str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def _esc(value):
    return html.escape(str(value), quote=True)


def _is_missing(value):
    return value is None or (isinstance(value, float) and math.isnan(value))


class _Column:
    """A table column: head, how to show a value, whether it sorts as a
    number (and by which value)."""

    def __init__(self, head: str, show: Callable[[Any], str] = str, number: bool = False,
                 sort_value: Callable[[Any], Any] | None = None) -> None:
        self.head, self.show, self.number = head, show, number
        self.sort_value = sort_value or (lambda v: v)

    def cell(self, value: Any) -> str:
        if not self.number:
            return f'<td class="text">{_esc(self.show(value))}</td>'
        if _is_missing(value):
            return '<td data-v="">-</td>'
        return f'<td data-v="{_esc(self.sort_value(value))}">{_esc(self.show(value))}</td>'


def _table(heads, rows, sortable=True):
    return _framed([(c.head, c.number) for c in heads],
                   ["".join(c.cell(v) for c, v in zip(heads, row)) for row in rows], sortable)


def _framed(heads: list[tuple[str, bool]], rows: list[str], sortable: bool = True) -> str:
    """A table of `heads` (text, whether the column is a number) over the
    rows' cells."""
    head = "".join(
        f'<th data-type="number">{_esc(text)}</th>' if number else
        f'<th class="text" data-type="text">{_esc(text)}</th>' for text, number in heads)
    body = "\n".join(f"<tr>{row}</tr>" for row in rows)
    kind = ' class="sortable"' if sortable else ""
    return (f'<div class="scroll"><table{kind}><thead><tr>{head}</tr></thead>'
            f'<tbody>\n{body}\n</tbody></table></div>')


def _fixed(digits):
    return lambda v: f"{v:,.{digits}f}"


def _percent(v):
    return f"{v * 100:.1f} %"


_BAR = _Column("bar size", number=True, show=str, sort_value=lambda v: records.bar_minutes(str(v)))
# An interval as (low, high), sorted by its low end.
_INTERVAL = _Column("95 % interval", number=True, show=lambda v: f"{v[0]:,.2f} to {v[1]:,.2f}",
                    sort_value=lambda v: v[0])
# A threshold, or a line's range of them as (first, last).
_THRESHOLD = _Column("threshold", number=True, show=lambda v: columns.threshold_range(*v),
                     sort_value=lambda v: records.shortest(v[0]))


def render(found: Figures, plotly_src: str | None = None) -> str:
    """The whole report page as text: loading plotly.js from the relative
    URL `plotly_src` (the file PLOTLY_FILE), or holding it where that is
    None."""
    charts = _Charts()
    leaders = found.leaders
    colours = _strategy_colours(found)
    sections = [
        ("overview", "Overview", _overview_section(found.overview, leaders, found, colours)),
        ("leaderboard", "Leaderboard", _board_section(leaders, found, charts)),
        ("heatmaps", "Bar size and threshold", _heatmap_section(found.heatmaps, charts)),
        ("instruments", "Best combination per instrument",
         _best_section(found.best, charts, found, colours)),
        ("failures", "Failed downloads", _failure_section(found.failures)),
    ]
    if found.trades is not None:
        sections.append(("trades", "Trades", _trade_section(found.trades, charts, colours)))
    if found.forward or found.forward_note:
        sections.append(("forward", "Forward validation", _forward_section(found)))
    if found.stability is not None:
        sections.append(("stability", "From run to run",
                         _stability_section(found.stability, charts, colours)))
    if found.audit is not None:
        sections.append(("audit", "Rule sets and data quality", _audit_section(found.audit, charts)))
    nav = " ".join(f'<a href="#{i}">{_esc(t)}</a>' for i, t, _ in sections)
    body = "\n".join(f'<section id="{i}"><h2>{_esc(t)}</h2>\n{content}</section>'
                     for i, t, content in sections)
    return (
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<title>Sweep report</title>\n"
        f"<style>{_STYLE}</style>\n"
        + (f"<script>{plotly_js()}</script>\n" if plotly_src is None else
           f'<script src="{_esc(plotly_src)}"></script>\n') +
        "</head><body>\n<h1>Sweep report</h1>\n"
        f"<nav>{nav}</nav>\n{body}\n{charts.script(plotly_src)}\n<script>{_SORT_SCRIPT}{_FIT_SCRIPT}</script>\n"
        "</body></html>\n")


def _strategy_colours(found: Figures) -> dict[str, str]:
    """Each strategy tested and its colour on every chart of the page."""
    names = sorted(set(found.keys["strategy"].astype(str))) if len(found.keys) else []
    return {name: STRATEGY_COLOURS[n % len(STRATEGY_COLOURS)] for n, name in enumerate(names)}


def _key(colour: str, name: str) -> str:
    return f'<span class="legend-key" style="background:{colour}"></span>{_esc(name)}'


def _colour_legend(colours: dict[str, str], trades: bool) -> str:
    """What each colour of the page's charts means."""
    parts = ["Colours on every chart: strategies" + "".join(_key(c, n) for n, c in colours.items())]
    if trades:
        parts.append("exit reasons" + "".join(_key(EXIT_COLOURS[r], EXIT_NAMES[r])
                                              for r in EXIT_COLOURS))
    parts.append("mean ROI % from red (a loss) through white to blue (a gain); a blank cell "
                 "had no trade")
    return f'<p class="note" id="colours">{"; ".join(parts)}.</p>'


def _overview_section(view, leaders, found, colours):
    runs = ""
    if len(view.runs) > 1:
        runs = "<p>Runs: " + ", ".join(f"<code>{_esc(r)}</code>" for r in view.runs) + "</p>"
    empty = ""
    if view.empty_files:
        empty = ("<p class=\"note\">Files without a line: "
                 + ", ".join(f"<code>{_esc(f)}</code>" for f in view.empty_files) + "</p>")
    verdict = ""
    if found.tested is not None and not leaders.empty:
        said = words.chance_text(found.keys, leaders, found.tested)
        verdict = f"<p><strong>{_esc(said)}</strong></p>"
    costs = f"<p>{_esc(words.costs_note(found.costs))}</p>"
    if found.implausible:
        verdict += f"<p class=\"note\"><strong>{_esc(implausible.words(found.implausible))}</strong></p>"
    legend = _colour_legend(colours, found.trades is not None)
    return f"{verdict}<p>{_esc(words.overview_text(view))}</p>{costs}{runs}{empty}{legend}"


_INTERVAL_LINES = 40


def _board_cell(column: columns.Column, line: Any, marked: bool, drop: dict[str, int]) -> str:
    """One cell of the leaderboard: text, or a number with its sort value
    (none where the cell holds no figure)."""
    shown = columns.cell(column, line, marked, "page")
    text = _esc(shown)
    dropped = f' data-drop="{drop[column.name]}"' if column.name in drop else ""
    if column.sort is None:
        return f'<td class="text"{dropped}>{text}</td>'
    value = getattr(line, column.name)
    if _is_missing(value) or shown in (columns.NO_TRADE, "-"):
        return f'<td data-v=""{dropped}>{text}</td>'
    return f'<td data-v="{_esc(column.sort(value))}"{dropped}>{text}</td>'


def _board_section(leaders, found, charts):
    table = columns.shown("page")
    drop = {name: n for n, name in enumerate(columns.drop_order("page"))}
    rows = ["".join(_board_cell(c, line, marked, drop) for c in table)
            for line, marked in zip(leaders.itertuples(index=False),
                                    board.window_end_marked(leaders))]
    note = ("<p class=\"note\">One line per strategy, bar size and threshold over every "
            "instrument and run; thresholds with identical rows share a line, and lines without "
            "a trade come last. ROI is the realised "
            "ROI of a result row, in percent of margin at leverage 5. The simultaneous 95 % "
            "interval holds for all lines at once, counting every setting tried, and a line "
            "beats chance where the step-down test says so (the chance test above); the own "
            "95 % interval comes from resampling instruments (an instrument's rows move "
            "together) as if the line were the only setting tried, so among many lines some "
            "clear 0 by luck. Per day divides the "
            "mean by the days the bar size's window covers, shown only where that window covers "
            "a day or more (300 one-minute bars are five hours). "
            + _esc(words.costs_note(found.costs)) + " Click a column head to sort.</p>")
    ended = words.window_end_note(found, leaders)
    if ended:
        note += f"<p class=\"note\">{_esc(ended)}</p>"
    chart = charts.div(*_interval_chart(leaders))
    heads = "".join(
        ('<th data-type="number"' if c.sort is not None else '<th class="text" data-type="text"')
        + (f' data-drop="{drop[c.name]}"' if c.name in drop else "")
        + f">{_esc(c.page.head if c.page else '')}</th>" for c in table)
    body = "\n".join(f"<tr>{row}</tr>" for row in rows)
    return (note + chart + '<p class="note" id="board-hidden"></p>'
            f'<div class="scroll"><table class="sortable"><thead><tr>{heads}</tr></thead>'
            f'<tbody>\n{body}\n</tbody></table></div>')


def _interval_chart(leaders) -> tuple[go.Figure, str]:
    """The top lines that traded with their simultaneous interval (where the
    chance test was made) and their own, and the title saying which it
    draws."""
    shown = leaders[leaders["trades"] > 0].head(_INTERVAL_LINES)
    labels = [_plain(words.label(b.strategy, b.interval, b.threshold, b.threshold_high))
              for b in shown.itertuples(index=False)]
    mean = shown["mean_realized_roi_pct"]
    figure = go.Figure()
    together = bool(shown["simultaneous_ci_low_pct"].notna().any())
    # Each line's own interval as a broad light band, the simultaneous one
    # over it as a thin dark line: both stay seen where one holds the other.
    drawn: list[tuple[str, str, float, int]] = [("own", "roi_ci", 7, 0)]
    if together:
        drawn.append(("simultaneous", "simultaneous_ci", 1.5, 6))
    for kind, name, thickness, caps in drawn:
        figure.add_scatter(
            x=mean.tolist(), y=labels, mode="markers", name=f"{kind} 95 % interval",
            marker=dict(color=INTERVAL_COLOURS[kind], size=6),
            error_x=dict(type="data", symmetric=False, color=INTERVAL_COLOURS[kind],
                         thickness=thickness, width=caps,
                         array=(shown[f"{name}_high_pct"] - mean).tolist(),
                         arrayminus=(mean - shown[f"{name}_low_pct"]).tolist()))
    figure.add_vline(x=0, line_color="#888")
    figure.update_yaxes(autorange="reversed", type="category")
    figure.update_xaxes(title="mean realised ROI %")
    figure.update_layout(height=max(380, 18 * len(labels) + 120), showlegend=True)
    if together:
        title = (f"The top {len(labels)} lines that traded: the simultaneous 95 % interval, "
                 "which holds for all lines at once (dark line), and each line's own (light band)")
    else:
        title = (f"The top {len(labels)} lines that traded: each line's own 95 % interval only "
                 "(no simultaneous interval: no chance test was made)")
    return figure, title


def _audit_section(found: audit.Audit, charts: _Charts) -> str:
    names = [s.name for s in found.sets]
    rules = "".join(f"<li><code>{_esc(n)}</code>: {_esc(words.AUDIT_RULES[n])}</li>" for n in names)
    note = (f"<p class=\"note\">The audit in <code>{_esc(found.folder)}</code>: the sweep re-run on "
            f"the replies its relay archived, under {len(names)} rule sets:</p>"
            f"<ul class=\"note\">{rules}</ul><p class=\"note\">Each set's leaderboard is computed as "
            "the one above; the rank correlation (Spearman) is over the settings' mean ROI against "
            f"<code>{audit.BASE}</code>. A candle is ambiguous when an open position filled a "
            "take-profit level and reached the stop on it; a forming close is a trade closed on the "
            "unconfirmed newest candle.</p>")
    sets = _table([_Column("rule set"), _Column("rows", number=True, show=_fixed(0)),
                   _Column("trades", number=True, show=_fixed(0)),
                   _Column("failed", number=True, show=_fixed(0)),
                   _Column(f"rank correlation with {audit.BASE}", number=True, show=_fixed(3)),
                   _Column("settings compared", number=True, show=_fixed(0)),
                   _Column("best mean ROI %", number=True, show=_fixed(2))],
                  [(s.name, s.rows, s.trades, s.failed, found.correlations[s.name],
                    found.compared[s.name],
                    s.leaders["mean_realized_roi_pct"].iloc[0] if len(s.leaders) else None)
                   for s in found.sets], sortable=False)
    side: list[_Column] = [_Column("#", number=True)]
    for name in names:
        side += [_Column(name), _Column("mean ROI %", number=True, show=_fixed(2))]
    rows = []
    for rank in range(audit.TOP):
        row: list = [rank + 1]
        for s in found.sets:
            if rank < len(s.leaders):
                line = s.leaders.iloc[rank]
                row += [words.label(line["strategy"], line["interval"], line["threshold"],
                                    line["threshold_high"]), line["mean_realized_roi_pct"]]
            else:
                row += ["", None]
        rows.append(row)
    moved = [_Column("setting")] + [_Column(n) for n in names]
    moves = [[words.label(m.strategy, m.interval, m.threshold, m.threshold_high)]
             + [("-" if m.ranks[n] is None else f"{m.ranks[n]}")
                + ("" if m.means[n] is None else f" ({m.means[n]:+.2f} %)") for n in names]
             for m in found.moves]
    q = found.quality
    per_bar = q[q["interval"] != audit.TOTAL]
    shares = go.Figure()
    for colour, (column, title) in zip(SHARE_COLOURS, (
            ("ambiguous_share", "ambiguous candles, of candles"),
            ("ambiguous_close_share", "closes on an ambiguous candle, of trades"),
            ("forming_close_share", "closes on the forming candle, of trades"))):
        shares.add_bar(x=per_bar["interval"].tolist(),
                       y=[None if math.isnan(v) else v * 100 for v in per_bar[column]], name=title,
                       marker_color=colour)
    shares.update_xaxes(title="bar size", type="category")
    shares.update_yaxes(title="%")
    counts = [_Column("bar size")] + [_Column(h, number=True, show=_fixed(0)) for h in (
        "series", "failed", "forming last", "candles", "gaps", "duplicates", "flat bars",
        "zero-volume bars", "ambiguous bars", "trades", "ambiguous closes", "forming closes",
        "impossible bars", "bad volumes", "rows past limit")] + [
        _Column(h, number=True, show=lambda v: f"{v * 100:.2f} %") for h in (
            "ambiguous, of candles", "ambiguous closes, of trades", "forming closes, of trades",
            "flat, of candles", "zero volume, of candles")] + [
        _Column("implausible settings", number=True, show=_fixed(0))]
    return (note + sets
            + f"<h3>The top {audit.TOP} lines under each rule set</h3>" + _table(side, rows, sortable=False)
            + f"<h3>The top settings of {_esc(audit.BASE)} under each rule set: rank (mean ROI)</h3>"
            + _table(moved, moves, sortable=False)
            + "<h3>Data quality per bar size</h3>"
            + charts.div(shares, "Ambiguous candles and the trades closed on them or on the forming "
                        "candle, per bar size")
            + _table(counts, q.itertuples(index=False), sortable=False))


def _forward_section(found):
    if not found.forward:
        return f"<p>{_esc(found.forward_note)}</p>"
    rows = []
    for line in found.forward:
        values = columns.forward_values(
            line, lambda chosen: "; ".join(words.setting(found.keys, k) for k in chosen),
            lambda ranks: " ".join("-" if r is None else str(r) for r in ranks))
        row = []
        for name, value in values.items():
            # An interval is one cell, "low to high", as on the leaderboard.
            if name.endswith("_ci_low_pct"):
                high = values[name.replace("_low_", "_high_")]
                row.append(None if value is None else (value, high))
            elif not name.endswith("_ci_high_pct"):
                row.append(value)
        rows.append(row)
    heads = [_Column("run"), _Column("settings chosen"),
             _Column("in sample: mean % a trade", number=True, show=_fixed(2)),
             _INTERVAL, _Column("trades", number=True, show=_fixed(0)),
             _Column("% a day", number=True, show=_fixed(2)),
             _Column("out of sample: mean % a trade", number=True, show=_fixed(2)),
             _INTERVAL, _Column("trades", number=True, show=_fixed(0)),
             _Column("% a day", number=True, show=_fixed(2)),
             _Column("their ranks out of sample"),
             _Column("rank correlation, all settings", number=True, show=_fixed(2))]
    note = ("<p class=\"note\">Before each run, the settings with the best mean ROI over the runs "
            "before it (the leaderboard's mean) are chosen; they are then scored on that run. In "
            "and out of "
            "sample are measured alike, on each run's new data only: the trades that entered in "
            "its own period (the first run's whole window, a later run's trades that entered "
            "after the previous run's stamp, since older candles were already seen), as mean ROI "
            "a trade and ROI a day of new bars (per instrument), each mean a trade with its 95 % "
            "interval; a persistent edge keeps its size out of sample, the in-sample mean inside "
            "the out-of-sample interval. "
            f"Ranks are among all {len(found.keys)} settings on that run, by mean a trade; a rank "
            "correlation near 0 means the order of the settings does not carry over. "
            + _esc(words.costs_note(found.costs)) + "</p>")
    stale = [line.run for line in found.forward if not line.fresh]
    if stale:
        note += f"<p class=\"note\">{_esc(', '.join(stale))}: {_esc(words.NOTHING_NEW)}.</p>"
    return note + _table(heads, rows)


def _heatmap_section(maps, charts):
    if not maps:
        return "<p>No result rows.</p>"
    divs = []
    values = [abs(v) for heat in maps for row in heat.mean_roi for v in row if v is not None]
    extreme = max(values or [1])
    for heat in maps:
        x = heat.labels
        # Blank cells (no trade, or no row) show nothing on hover either.
        roi = go.Figure(go.Heatmap(
            z=heat.mean_roi, x=x, y=heat.intervals, colorscale="RdBu", zmin=-extreme, zmax=extreme,
            colorbar=dict(title="%"), hoverongaps=False,
            hovertemplate="bar %{y}, threshold %{x}: %{z:.2f} %<extra></extra>"))
        trades = go.Figure(go.Heatmap(
            z=heat.trades, x=x, y=heat.intervals, colorscale="Greys", hoverongaps=False,
            colorbar=dict(title="trades"),
            hovertemplate="bar %{y}, threshold %{x}: %{z:,} trades<extra></extra>"))
        _write_cells(roi, heat.mean_roi, "{:.2f}", 0.6 * extreme)
        most = max((v for row in heat.trades for v in row if v is not None), default=0)
        _write_cells(trades, heat.trades, "{:,.0f}", 0.6 * most)
        for figure in (roi, trades):
            figure.update_xaxes(title="threshold", type="category")
            figure.update_yaxes(title="bar size", type="category")
        divs.append(charts.div(roi, f"{heat.strategy}: mean realised ROI %"))
        divs.append(charts.div(trades, f"{heat.strategy}: trades"))
    note = ("<p class=\"note\">A column with a range of thresholds stands for thresholds whose "
            "rows are identical at every bar size. A blank mean ROI cell is a setting without a "
            "trade (its trade count says 0) or without a row.</p>")
    return f'{note}<div class="grid">{"".join(divs)}</div>'


def _write_cells(figure: go.Figure, z: list, form: str, dark: float) -> None:
    """Each cell's value written in it: in white where the value's size is
    above `dark`, where both colour scales are too dark for black text."""
    # Placed by the categories' positions (0, 1, ...): a label such as "0.3"
    # given as x would be read as the number 0.3, near the first column.
    # Given all at once: adding them one by one costs seconds.
    figure.update_layout(annotations=[
        dict(x=column, y=line, text=form.format(value), showarrow=False,
             font=dict(size=10, color="white" if abs(value) > dark else "black"))
        for line, row in enumerate(z) for column, value in enumerate(row) if value is not None])


def whole_step(top: float) -> int:
    """The step between ticks of an axis of counts from 0 to `top`: a whole
    1, 2 or 5 times a power of ten, giving at most 8 steps."""
    step = 1
    while top / step > 8:
        step = step * 5 // 2 if str(step)[0] == "2" else step * 2
    return step


def _count_axis(figure: go.Figure, title: str, top: float) -> None:
    """The y axis counts things: whole-number ticks from 0 (plotly would
    step by 0.2 on a count of 2)."""
    figure.update_yaxes(title=title, rangemode="tozero", tick0=0, dtick=whole_step(top),
                        tickformat=",d")


def _best_section(best, charts, found, colours):
    left = _without_best(found)
    if best.empty:
        return "<p>No instrument has a combination with at least " \
               f"{found.min_trades} trades on it (--min-trades).</p>" + left
    wins = best.groupby(["interval", "strategy"], observed=True).size().reset_index(name="n")
    figure = go.Figure()
    for strategy in sorted(wins["strategy"].astype(str).unique()):
        part = wins[wins["strategy"].astype(str) == strategy]
        figure.add_bar(x=part["interval"].astype(str), y=part["n"], name=_plain(strategy),
                       marker_color=colours.get(strategy))
    order = sorted(best["interval"].astype(str).unique(), key=records.bar_order)
    figure.update_layout(barmode="stack", showlegend=True)
    figure.update_xaxes(title="bar size", type="category", categoryorder="array", categoryarray=order)
    _count_axis(figure, "instruments", wins.groupby("interval", observed=True)["n"].sum().max())
    heads = [
        _Column("instrument"), _Column("strategy"), _BAR, _THRESHOLD,
        _Column("rows", number=True, show=_fixed(0)),
        _Column("trades", number=True, show=_fixed(0)),
        _Column("win rate", number=True, show=_fixed(4)),
        _Column("mean ROI %", number=True, show=_fixed(2)),
        _Column("mean max drawdown %", number=True, show=_fixed(2)),
    ]
    # The threshold as the leaderboard shows the line: "0.05-0.3".
    rows = [(b.inst_id, b.strategy, b.interval, (b.threshold, b.threshold_high), b.rows, b.trades,
             b.win_rate, b.mean_realized_roi_pct, b.mean_max_drawdown_pct)
            for b in best.itertuples(index=False)]
    note = ("<p class=\"note\">For each instrument, the strategy, bar size and threshold with "
            "the highest mean realised ROI over its rows, among those with at least "
            f"{found.min_trades} trades on it (--min-trades); thresholds with identical rows are "
            f"given as the leaderboard's range. This is the best of "
            f"{len(found.keys)} tries on the same data: expect it to look better than it is.</p>")
    return (note + left + charts.div(figure, "Where each instrument does best")
            + _table(heads, rows))


def _without_best(found) -> str:
    """The instruments the table leaves out, and why."""
    left = found.without_best
    if not left:
        return ""
    return (f"<p class=\"note\" id=\"without-best\">{_esc(words.count(len(left), 'instrument'))} "
            f"of {found.overview.instruments:,} left out: no combination made "
            f"{found.min_trades} trades or more on {'it' if len(left) == 1 else 'them'} "
            "(--min-trades): "
            + ", ".join(f"<code>{_esc(name)}</code>" for name in left) + ".</p>")


_FAILURE_TEXTS = 100


def _failure_section(groups):
    if not groups:
        return "<p>No failed download.</p>"
    heads = [
        _Column("error text"), _Column("downloads", number=True, show=_fixed(0)),
        _Column("instruments", number=True, show=_fixed(0)),
        _Column("bar sizes"), _Column("examples"),
    ]
    rows = [(g.text, g.count, g.instruments, " ".join(g.intervals), "; ".join(g.examples))
            for g in groups[:_FAILURE_TEXTS]]
    note = ("<p class=\"note\">Each failed download is one result line with an error text; "
            "these lines count here only, never in the figures above.</p>")
    rest = groups[_FAILURE_TEXTS:]
    if rest:
        note += (f"<p class=\"note\">Shown: the {_FAILURE_TEXTS} most frequent texts; "
                 f"{len(rest):,} more texts cover {sum(g.count for g in rest):,} downloads.</p>")
    return note + _table(heads, rows)


def _trade_section(facts, charts, colours):
    divs = []
    exits = go.Figure()
    for reason in facts.exit_reasons.columns:
        exits.add_bar(x=list(facts.exit_reasons.index), y=facts.exit_reasons[reason].tolist(),
                      name=EXIT_NAMES.get(reason, _plain(reason)),
                      marker_color=EXIT_COLOURS.get(reason))
    exits.update_layout(barmode="stack", showlegend=True)
    exits.update_xaxes(title="bar size", type="category")
    _count_axis(exits, "trades", facts.exit_reasons.sum(axis=1).max())
    divs.append(charts.div(exits, "Exit reasons by bar size"))

    centres = [(a + b) / 2 for a, b in zip(facts.roi_edges, facts.roi_edges[1:])]
    width = facts.roi_edges[1] - facts.roi_edges[0]
    roi = go.Figure()
    for strategy, counts in facts.roi_counts.items():
        roi.add_bar(x=centres, y=counts, width=width, name=_plain(strategy), opacity=0.75,
                    marker_color=colours.get(str(strategy)))
    roi.update_layout(barmode="overlay", showlegend=True)
    roi.update_xaxes(title="realised ROI of the trade, %")
    _count_axis(roi, "trades", max(max(c, default=0) for c in facts.roi_counts.values()))
    divs.append(charts.div(roi, "Trade ROI"))

    hold = go.Figure()
    hours = [(a + b) / 2 for a, b in zip(facts.hold_edges, facts.hold_edges[1:])]
    for strategy, counts in facts.hold_counts.items():
        hold.add_bar(x=hours, y=counts, width=facts.hold_edges[1] - facts.hold_edges[0],
                     name=_plain(strategy), opacity=0.75, marker_color=colours.get(str(strategy)))
    hold.update_layout(barmode="overlay", showlegend=True)
    hold.update_xaxes(title="hours held")
    _count_axis(hold, "trades", max(max(c, default=0) for c in facts.hold_counts.values()))
    divs.append(charts.div(hold, "Holding time"))

    mfe = [(a + b) / 2 for a, b in zip(facts.mfe_edges, facts.mfe_edges[1:])]
    mae = [(a + b) / 2 for a, b in zip(facts.mae_edges, facts.mae_edges[1:])]
    excursions = go.Figure(go.Heatmap(
        z=[[c or None for c in row] for row in facts.mfe_mae], x=mfe, y=mae,
        colorscale="Viridis", colorbar=dict(title="trades"),
        hovertemplate="MFE %{x:.1f} %, MAE %{y:.1f} %: %{z} trades<extra></extra>"))
    excursions.update_xaxes(title="most favourable excursion (MFE), ROI %")
    excursions.update_yaxes(title="most adverse excursion (MAE), ROI %")
    divs.append(charts.div(excursions, "MFE against MAE"))
    note = (f"<p class=\"note\">{facts.count:,} trades. Values beyond the 0.5th and 99.5th "
            "percentiles are counted in the outermost bins.</p>")
    return note + f'<div class="grid">{"".join(divs)}</div>'


# How the lines of the run-to-run chart differ where their strategy's
# colour is the same.
_DASHES = ("solid", "dash", "dot", "dashdot", "longdash")


def _stability_section(stable, charts, colours):
    figure = go.Figure()
    labels = [words.label(*key) for key in stable.columns]
    for n, (key, label) in enumerate(zip(stable.columns, labels)):
        figure.add_scatter(x=[_plain(run) for run in stable.index], y=stable[key].tolist(),
                           mode="lines+markers",
                           name=_plain(label), line=dict(color=colours.get(str(key[0])),
                                                         dash=_DASHES[n % len(_DASHES)]))
    figure.update_xaxes(title="run", type="category")
    figure.update_yaxes(title="mean realised ROI %")
    figure.update_layout(showlegend=True)
    heads = [_Column("run")] + [_Column(label, number=True, show=_fixed(2)) for label in labels]
    rows = [(run, *values) for run, values in zip(stable.index, stable.itertuples(index=False))]
    note = ("<p class=\"note\">The leaderboard's top combinations, run by run, each run's mean "
            "over its whole window. They are chosen on every run, the one shown included, so "
            "these are in-sample figures: a combination that shone in one run is at the top "
            "partly because of it. The forward table scores settings out of sample.</p>")
    title = ("Mean ROI of the top combinations per run: whole-window means, in sample "
             "(not out of sample)")
    return note + charts.div(figure, title) + _table(heads, rows)
