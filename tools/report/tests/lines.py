"""Lines in the sweep's layout for the report's tests."""

import json
import os

RUN = "2026-03-01T06:00:00Z"


def row(inst="BTC-USDT-SWAP", interval="1h", strategy="strategy1_baseline", threshold=0.05,
        trades=0, wins=0, roi=0, dd=0, run_at=RUN, host="node1", error=None, win_rate=None):
    """A result line as the sweep writes it; with `error`, a failed download."""
    if error is not None:
        strategy, threshold = "", 0
    record = {
        "run_at": run_at, "host": host, "provider": "okx_public", "inst_id": inst,
        "interval": interval, "strategy": strategy, "threshold": threshold,
        "candles": 0 if error is not None or not strategy else 300,
        "metrics": {"trades": trades, "wins": wins, "losses": trades - wins,
                    "win_rate": win_rate if win_rate is not None else
                    (round(wins / trades, 4) if trades else 0),
                    "realized_roi_pct": roi, "max_drawdown_pct": dd},
    }
    if error is not None:
        record["error"] = error
    return record


def trade(inst="BTC-USDT-SWAP", interval="1h", strategy="strategy1_baseline", threshold=0.05,
          roi=-10, reason="stop_loss", hold=3, mfe=1.5, mae=-10.5, entry=40, run_at=RUN,
          host="node1"):
    return {
        "run_at": run_at, "host": host, "provider": "okx_public", "inst_id": inst,
        "interval": interval, "strategy": strategy, "threshold": threshold,
        "side": "LONG" if strategy == "strategy1_baseline" else "SHORT",
        "entry_time": 1717000000000 + entry * 3600000,
        "exit_time": 1717000000000 + (entry + hold) * 3600000,
        "entry_index": entry, "exit_index": entry + hold, "hold_bars": hold,
        "entry_price": 100, "exit_price": 98, "entry_rsi": 35.1, "entry_hist": 0.01,
        "entry_hist_slope": 0.002, "confidence": 0.42, "mfe_roi_pct": mfe, "mae_roi_pct": mae,
        "realized_roi_pct": roi, "tp_hits": 3 if reason == "tp_full" else 0, "exit_reason": reason,
    }


def compact(record):
    return json.dumps(record, separators=(",", ":"))


def snapshot(folder):
    """Every entry below `folder`: links by their text, files by their bytes."""
    seen = {}
    for parent, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(parent, name)
            if os.path.islink(path):
                seen[path] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    seen[path] = ("file", f.read())
            else:
                seen[path] = ("other", None)
    return seen
