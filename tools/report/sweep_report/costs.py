"""Fees and slippage: what a trade loses to the cost of entering and
leaving, and what costs and --closed-only need. The rows recomputed from
their trades, net of the cost, are the engine's (engine.prepare).

Costs are given per side in basis points of the position's value; at
leverage 5 one basis point is 0.05 ROI points, paid on entry and again on
exit.
"""

LEVERAGE = 5.0


class CostError(Exception):
    """Costs asked for, but the trades needed to apply them are missing."""


NEED_TRADES = ("--fee-bps and --slippage-bps are taken off every trade, which needs the "
               "trade files (trades-*.jsonl) of the runs covered")
NEED_TRADES_CLOSED = ("--closed-only leaves out the trades closed at the end of the window, "
                      "which needs the trade files (trades-*.jsonl) of the runs covered")
NEED_TRADES_BOTH = ("--fee-bps and --slippage-bps are taken off every trade and --closed-only "
                    "leaves out the trades closed at the end of the window; both need the trade "
                    "files (trades-*.jsonl) of the runs covered")
# Where the trades of the rows should have been, and what to do about it.
GIVE_TRADES = {"the trade files given": "give the trade files",
               "the store": "ingest the trade files"}
# How a trade still open on the last candle, which was still forming when
# it was fetched, is closed.
WINDOW_END = "end_of_window"


def need_trades(cost: float, closed_only: bool) -> str:
    """Why the report stops when costs or --closed-only meet no trade."""
    if cost and closed_only:
        return NEED_TRADES_BOTH
    return NEED_TRADES if cost else NEED_TRADES_CLOSED


def per_trade(fee_bps: float, slippage_bps: float, leverage: float = LEVERAGE) -> float:
    """ROI points one trade loses: 2 x (fee + slippage) / 100 x leverage."""
    return 2 * (fee_bps + slippage_bps) / 100 * leverage
