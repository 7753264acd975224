"""The two line layouts the sweep writes (result rows and trades): their
members in the order the program writes them, the JSON kind of each, and a
writer of lines in that layout. The reader's checks, the store's columns and
the generator of test data all derive from here.

A result line is ROW_FIELDS, then "metrics" (an object of METRIC_FIELDS),
then, on a failed download only, "error". A trade line is TRADE_FIELDS.
"""

import datetime
import json
import re
from collections.abc import Sequence

# Result line: member -> JSON kind, in the order written.
ROW_FIELDS = {
    "run_at": "string",
    "host": "string",
    "provider": "string",
    "inst_id": "string",
    "interval": "string",
    "strategy": "string",
    "threshold": "number",
    "candles": "integer",
}
METRIC_FIELDS = {
    "trades": "integer",
    "wins": "integer",
    "losses": "integer",
    "win_rate": "number",
    "realized_roi_pct": "number",
    "max_drawdown_pct": "number",
}
TRADE_FIELDS = {
    "run_at": "string",
    "host": "string",
    "provider": "string",
    "inst_id": "string",
    "interval": "string",
    "strategy": "string",
    "threshold": "number",
    "side": "string",
    "entry_time": "integer",
    "exit_time": "integer",
    "entry_index": "integer",
    "exit_index": "integer",
    "hold_bars": "integer",
    "entry_price": "number",
    "exit_price": "number",
    "entry_rsi": "number",
    "entry_hist": "number",
    "entry_hist_slope": "number",
    "confidence": "number",
    "mfe_roi_pct": "number",
    "mae_roi_pct": "number",
    "realized_roi_pct": "number",
    "tp_hits": "integer",
    "exit_reason": "string",
}

METRICS, ERROR = "metrics", "error"
ROW_KEYS = frozenset(ROW_FIELDS) | {METRICS}
ROW_KEYS_WITH_ERROR = ROW_KEYS | {ERROR}
METRIC_KEYS = frozenset(METRIC_FIELDS)
TRADE_KEYS = frozenset(TRADE_FIELDS)
# Members of a line of each kind, as the reader tells them apart.
ROW_MEMBERS = len(ROW_KEYS)
TRADE_MEMBERS = len(TRADE_KEYS)

PROVIDER = "okx_public"
SIDES = ("LONG", "SHORT")
EXIT_REASONS = ("stop_loss", "tp_full", "end_of_window")

_BAR = re.compile(r"([1-9][0-9]*)([mhdw])")
_MINUTES = {"m": 1, "h": 60, "d": 1440, "w": 10080}

# RFC 3339 with whole seconds, as the run stamp is written.
RUN_STAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)")


def bar_minutes(label: str) -> int | None:
    """Minutes of a bar-size label such as "15m" or "2h"; None for a label
    that is not a bar size. Sorting by this puts 1h after 30m, where text
    order would put it first."""
    match = _BAR.fullmatch(label)
    if not match:
        return None
    return int(match.group(1)) * _MINUTES[match.group(2)]


def bar_order(label: str) -> int:
    """A sort key of bar-size labels by duration; a label that is not a
    bar size sorts last."""
    minutes = bar_minutes(label)
    return minutes if minutes is not None else 2**63


def run_instant(stamp: str) -> datetime.datetime | None:
    """The moment a run stamp names, as a timezone-aware datetime; None for
    a text that is not an RFC 3339 stamp with whole seconds."""
    if not RUN_STAMP.fullmatch(stamp):
        return None
    try:
        return datetime.datetime.fromisoformat(stamp)
    except ValueError:
        return None


def shortest(value: float) -> str:
    """A number as the shortest text that reads back as the same double,
    without a trailing ".0": 0.3 -> "0.3", 5.0 -> "5"."""
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def _text(value: str) -> str:
    # As the program writes text: UTF-8, with <, > and & escaped so that a
    # line pasted into a page cannot open a tag.
    return (json.dumps(value, ensure_ascii=False).replace("<", "\\u003c").replace(">", "\\u003e")
            .replace("&", "\\u0026"))


def _value(kind: str, value: object) -> str:
    if kind == "string":
        return _text(str(value))
    if kind == "integer":
        return str(int(value))  # type: ignore[call-overload]
    return shortest(float(value))  # type: ignore[arg-type]


def _members(fields: dict[str, str], values: Sequence) -> str:
    return ",".join(f'"{name}":{_value(kind, value)}' for (name, kind), value in zip(fields.items(), values))


def result_line(row: Sequence, metrics: Sequence, error: str | None = None) -> str:
    """A result line as the program writes it (without the newline): `row`
    holds the values of ROW_FIELDS and `metrics` those of METRIC_FIELDS, in
    their order; `error` is given for a failed download. Numbers are
    written as the shortest text that reads back the same (as the program
    does for values of the sizes it writes)."""
    tail = "" if error is None else f',"{ERROR}":{_text(error)}'
    return (f"{{{_members(ROW_FIELDS, row)},\"{METRICS}\":{{{_members(METRIC_FIELDS, metrics)}}}"
            f"{tail}}}")


def trade_line(trade: Sequence) -> str:
    """A trade line as the program writes it (without the newline): `trade`
    holds the values of TRADE_FIELDS in their order."""
    return f"{{{_members(TRADE_FIELDS, trade)}}}"
