"""Fees and slippage: result rows recomputed from their trades, each
trade's ROI less the cost of entering and leaving; and, with --closed-only,
without the trades closed at the end of the window.

Contract: `rows` is a frame of result rows and `trades` a frame of trade
lines, each with the key columns run, inst_id, interval, strategy and
threshold (text or categorical; `run` names the run), rows with trades,
realized_roi_pct, wins, losses and max_drawdown_pct; trades with
realized_roi_pct, in the order they closed within a row. Costs are given per
side in basis points of the position's value; at leverage 5 one basis point
is 0.05 ROI points, paid on entry and again on exit.
"""

import numpy as np
import pandas as pd

from . import model

LEVERAGE = 5.0
KEY = ["run", "inst_id", "interval", "strategy", "threshold"]


class CostError(Exception):
    """Costs asked for, but the trades needed to apply them are missing."""


NEED_TRADES = ("--fee-bps and --slippage-bps are taken off every trade, which needs the "
               "trade files (trades-*.jsonl) of the runs covered")
NEED_TRADES_CLOSED = ("--closed-only leaves out the trades closed at the end of the window, "
                      "which needs the trade files (trades-*.jsonl) of the runs covered")
# How a trade still open on the last candle, which was still forming when
# it was fetched, is closed.
WINDOW_END = "end_of_window"


def window_end(trades: pd.DataFrame) -> np.ndarray:
    """Which of `trades` were closed at the end of the window."""
    return (trades["exit_reason"].astype(str) == WINDOW_END).to_numpy()


def per_trade(fee_bps: float, slippage_bps: float, leverage: float = LEVERAGE) -> float:
    """ROI points one trade loses: 2 x (fee + slippage) / 100 x leverage."""
    return 2 * (fee_bps + slippage_bps) / 100 * leverage


def _keyed(frame: pd.DataFrame) -> pd.DataFrame:
    # Key columns as plain values: the two frames' categories differ.
    return pd.DataFrame({k: (frame[k].astype(str) if k != "threshold" else frame[k].astype(float))
                         for k in KEY})


def net_trades(trades: pd.DataFrame, cost: float) -> pd.Series:
    """Each trade's ROI net of `cost` points."""
    return trades["realized_roi_pct"] - cost


def net_rows(rows: pd.DataFrame, trades: pd.DataFrame, cost: float,
             closed_only: bool = False) -> pd.DataFrame:
    """`rows` with realized_roi_pct, wins, losses and max_drawdown_pct
    recomputed from the trades net of `cost` points each (the ROI exactly
    rounded, as the store sums it; a trade wins when its net ROI is above
    0; the drawdown counts from the first time the net cumulative ROI is
    above 0); with `closed_only`, from the trades not closed at the end of
    the window, and `trades` counts those. Raises CostError when a row's
    trades are not all in `trades`."""
    if cost == 0 and not closed_only:
        return rows
    everything = _keyed(trades).groupby(KEY, sort=False).size().rename("found")
    counted = _keyed(rows).merge(everything.reset_index(), how="left", on=KEY)
    missing = int((counted["found"].fillna(0).to_numpy() != rows["trades"].to_numpy()).sum())
    if missing:
        raise CostError(f"{missing:,} result rows do not have their trades in the trade files "
                        "given; " + ("--closed-only leaves some out" if closed_only and not cost
                                     else "costs are taken off each trade")
                        + ", so give the trade files of every run covered")
    if closed_only:
        trades = trades[~window_end(trades)]
    keys = _keyed(trades)
    net = net_trades(trades, cost).to_numpy()
    keys["net"] = net
    keys["win"] = net > 0
    grouped = keys.groupby(KEY, sort=False)
    equity = grouped["net"].cumsum()
    codes = grouped.ngroup().to_numpy()
    peak = equity.groupby([keys[k] for k in KEY], sort=False).cummax()
    keys["fall"] = np.where(peak > 0, peak - equity, 0.0)
    per_row = keys.groupby(KEY, sort=False).agg(
        found=("net", "size"), wins=("win", "sum"), dd=("fall", "max"))
    per_row["roi"] = model.exact_sums(codes, net, len(per_row))
    merged = _keyed(rows).merge(per_row.reset_index(), how="left", on=KEY)
    out = rows.copy()
    out["trades"] = merged["found"].fillna(0).to_numpy().astype(np.int64)
    out["realized_roi_pct"] = merged["roi"].fillna(0.0).to_numpy()
    out["wins"] = merged["wins"].fillna(0).to_numpy().astype(np.int64)
    out["losses"] = out["trades"] - out["wins"]
    out["max_drawdown_pct"] = merged["dd"].fillna(0.0).to_numpy()
    return out
