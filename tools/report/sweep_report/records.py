"""The two line layouts the sweep writes (result rows and trades), the types
of their members, and the order of bar sizes."""

import datetime
import re

# Result line: member -> JSON kind. "error" appears only on failed downloads.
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

ROW_KEYS = frozenset(ROW_FIELDS) | {"metrics"}
ROW_KEYS_WITH_ERROR = ROW_KEYS | {"error"}
METRIC_KEYS = frozenset(METRIC_FIELDS)
TRADE_KEYS = frozenset(TRADE_FIELDS)

PROVIDER = "okx_public"
SIDES = ("LONG", "SHORT")
EXIT_REASONS = ("stop_loss", "tp_full", "end_of_window")
INTERVALS = ("1m", "3m", "5m", "15m", "30m", "1h", "2h")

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
