"""A small audit folder in tolvarent-audit's layout for the report's tests:
result and trade lines through records' writer, data-quality lines through
a writer of their own.

Two instruments, one bar size (1h) with four thresholds of one strategy,
and one failed series (A 2h). Each rule set gives each setting the two
instruments' ROIs in ROI below (one trade a row); the setting means are
then, per set:
  as_specified               4, 3, 2, 1
  stop_first                 4, 3, 1, 2
  closed_candles             1, 2, 3, 4
  stop_first_closed_candles  4, 4, 1, 1 (0.05 and 0.1 equal row for row)
"""

import json
import os

from sweep_report import audit, records

RUN = "2026-12-16T01:00:00Z"
HOST = "audit-host"
STRATEGY = "strategy1_baseline"
THRESHOLDS = (0.05, 0.1, 0.15, 0.2)
INSTRUMENTS = ("A-USDT-SWAP", "B-USDT-SWAP")
FAILED = ("A-USDT-SWAP", "2h", "candles too few: 79")

# Per rule set, per threshold: (ROI on A, ROI on B).
ROI = {
    "as_specified": [(6, 2), (5, 1), (3, 1), (1.5, 0.5)],
    "stop_first": [(6, 2), (5, 1), (1.5, 0.5), (3, 1)],
    "closed_candles": [(1.5, 0.5), (3, 1), (5, 1), (6, 2)],
    "stop_first_closed_candles": [(6, 2), (6, 2), (1.5, 0.5), (1.5, 0.5)],
}

# The data-quality lines, as tolvarent-audit writes them: A 1h has
# ambiguous bars and a close on its forming candle, B 1h has neither.
QUALITY = [
    {"inst_id": "A-USDT-SWAP", "interval": "1h", "candles": 300, "forming_last": True, "gaps": 2,
     "duplicates": 1, "flat_bars": 3, "zero_volume_bars": 2, "ambiguous_bars": 2, "trades": 4,
     "ambiguous_closes": 3, "forming_closes": 1},
    {"inst_id": "B-USDT-SWAP", "interval": "1h", "candles": 250, "forming_last": False, "gaps": 0,
     "duplicates": 0, "flat_bars": 0, "zero_volume_bars": 0, "ambiguous_bars": 0, "trades": 4,
     "ambiguous_closes": 0, "forming_closes": 0},
    {"inst_id": "A-USDT-SWAP", "interval": "2h", "candles": 79, "forming_last": True, "gaps": 0,
     "duplicates": 0, "flat_bars": 0, "zero_volume_bars": 0, "ambiguous_bars": 0, "trades": 0,
     "ambiguous_closes": 0, "forming_closes": 0, "error": "candles too few: 79"},
]


def quality_line(record: dict) -> str:
    """A data-quality line as tolvarent-audit writes it: compact, members in
    order."""
    return json.dumps(record, separators=(",", ":"))


def _trade(inst: str, threshold: float, roi: float, entry: int) -> str:
    return records.trade_line((
        RUN, HOST, records.PROVIDER, inst, "1h", STRATEGY, threshold, "LONG",
        1717000000000 + entry * 3600000, 1717000000000 + (entry + 3) * 3600000, entry, entry + 3, 3,
        100, 101, 35, 0.01, 0.002, 0.4, max(roi, 0), min(roi, 0), roi, 0, "end_of_window"))


def write(folder: str, quality: list | None = None, roi: dict | None = None) -> str:
    """Writes the nine files of an audit into `folder` (made); `quality`
    and `roi` replace QUALITY and ROI. Returns the folder."""
    os.makedirs(folder, exist_ok=True)
    for name in audit.RULE_SETS:
        results, trades = [], []
        for inst_number, inst in enumerate(INSTRUMENTS):
            for threshold, values in zip(THRESHOLDS, (roi or ROI)[name]):
                value = values[inst_number]
                head = (RUN, HOST, records.PROVIDER, inst, "1h", STRATEGY, threshold, 300)
                results.append(records.result_line(head, (1, int(value > 0), int(value <= 0),
                                                          float(value > 0), value, 0)))
                trades.append(_trade(inst, threshold, value, 40))
        inst, interval, error = FAILED
        results.append(records.result_line((RUN, HOST, records.PROVIDER, inst, interval, "", 0, 0),
                                           (0,) * 6, error=error))
        for path, lines in ((f"{name}.jsonl", results), (f"{name}_trades.jsonl", trades)):
            with open(os.path.join(folder, path), "w", encoding="utf-8") as f:
                f.write("".join(line + "\n" for line in lines))
    with open(os.path.join(folder, audit.QUALITY_FILE), "w", encoding="utf-8") as f:
        f.write("".join(quality_line(q) + "\n" for q in (QUALITY if quality is None else quality)))
    return folder
