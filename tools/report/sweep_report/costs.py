"""Fees and slippage: what each trade loses to the cost of its fills, and
what costs and --closed-only need. The rows recomputed from their trades,
net of the costs, are the engine's (engine.prepare).

A trade is up to five fills, each charged from the trade's own line: the
entry (taker), each take-profit level filled (maker: a resting order) on
its share of the position, and the stop or window-end close of what
remains (taker). Slippage is charged on the taker fills. A fee is in basis
points of the position's value at the fill, the fill's share of the
quantity bought at entry times its price, so in ROI points (percent of the
margin, at leverage 5):

    fee of a fill = bps x leverage / 100 x share x price / entry

with price / entry at a take-profit level or the stop the one at which the
position shows that ROI (long: ROI / 100 / 5 + 1; short: 1 / (ROI / 100 /
5 + 1); the stop at ROI -10 is 0.98 or 1 / 0.98), and at a window-end close
the line's exit_price / entry_price.
"""

from dataclasses import dataclass

from . import records

LEVERAGE = 5.0
# The take-profit ladder: the levels (ROI) and the cumulative share of the
# position closed once each has filled; the stop's ROI.
TP_LEVELS = (10.0, 15.0, 20.0)
TP_CUMULATIVE = (0.34, 0.67, 1.0)
STOP_ROI = -10.0
# The exchange's fee schedule for USDT-margined perpetual swaps, regular
# users' base tier (Lv1; www.okx.com/fees, "Futures and Perp"): maker
# 0.02 %, taker 0.05 % of the position's value at the fill.
MAKER_BPS, TAKER_BPS = 2.0, 5.0
FEE_SOURCE = "the exchange's base-tier fees for USDT-margined perpetual swaps, www.okx.com/fees"


class CostError(Exception):
    """Costs asked for, but the trades needed to apply them are missing."""


@dataclass(frozen=True)
class Fees:
    """Costs per fill in basis points of the position's value: maker
    (take-profit fills), taker (entry, stop, window-end close) and the
    slippage on taker fills. `asked`: given on the command line, so
    refused rather than left out where the trades they need are missing."""

    maker_bps: float
    taker_bps: float
    slippage_bps: float
    asked: bool = False

    @property
    def charged(self) -> bool:
        return bool(self.maker_bps or self.taker_bps or self.slippage_bps)

    @property
    def is_default(self) -> bool:
        return (self.maker_bps, self.taker_bps, self.slippage_bps) == (MAKER_BPS, TAKER_BPS, 0.0)


GROSS = Fees(0.0, 0.0, 0.0)
DEFAULT = Fees(MAKER_BPS, TAKER_BPS, 0.0)
# Why figures are before costs.
ASKED_GROSS = "--gross"
ZERO_GIVEN = "every cost given is 0"


@dataclass(frozen=True)
class Charged:
    """What the figures are net of: `fees` (GROSS when nothing was
    charged), `why` none were ("" when charged), and the mean cost of a
    trade in ROI points over the `trades` charged (None without one)."""

    fees: Fees
    why: str = ""
    mean_per_trade: float | None = None
    trades: int = 0


NEED_TRADES = ("--maker-bps, --taker-bps, --fee-bps and --slippage-bps charge each trade's fills "
               "from its line, which needs the trade files (trades-*.jsonl) of the runs covered "
               "(--gross reports figures before costs)")
NEED_TRADES_CLOSED = ("--closed-only leaves out the trades closed at the end of the window, "
                      "which needs the trade files (trades-*.jsonl) of the runs covered")
NEED_TRADES_BOTH = ("--maker-bps, --taker-bps, --fee-bps and --slippage-bps charge each trade's "
                    "fills from its line and --closed-only leaves out the trades closed at the end "
                    "of the window; both need the trade files (trades-*.jsonl) of the runs covered")
# Why the default fees were not charged.
# (The same words over files and the store: both give the same outputs.)
NO_TRADE_LINES = "no trade of the runs covered was read"
ROWS_WITHOUT_TRADES = "{missing:,} result rows do not have their trades"
# Where the trades of the rows should have been, and what to do about it.
GIVE_TRADES = {"the trade files given": "give the trade files",
               "the store": "ingest the trade files"}
# How a trade still open on the last candle, which was still forming when
# it was fetched, is closed.
WINDOW_END = "end_of_window"


def label(charged: Charged) -> str:
    """The costs in a few words: "per fill: maker 2 bp, taker 5 bp,
    slippage 0 bp", or "before costs"."""
    fees = charged.fees
    if not fees.charged:
        return "before costs"
    maker, taker, slippage = (records.shortest(v) for v in (fees.maker_bps, fees.taker_bps,
                                                            fees.slippage_bps))
    return f"per fill: maker {maker} bp, taker {taker} bp, slippage {slippage} bp"


def need_trades(charged: bool, closed_only: bool) -> str:
    """Why the report stops when costs or --closed-only meet no trade."""
    if charged and closed_only:
        return NEED_TRADES_BOTH
    return NEED_TRADES if charged else NEED_TRADES_CLOSED


def price_ratio(long: bool, roi: float) -> float:
    """price / entry at which a position shows `roi` (the program's ROI
    convention: long (price / entry - 1) x 5 x 100, short (entry / price -
    1) x 5 x 100)."""
    moved = roi / 100 / LEVERAGE + 1
    return moved if long else 1 / moved


def fill_fee(bps: float, share: float, ratio: float) -> float:
    """ROI points a fill of `share` of the position at `ratio` = price /
    entry costs at `bps` basis points of its value."""
    return bps * LEVERAGE / 100 * share * ratio


def _ladder() -> tuple[list[float], list[float], list[float]]:
    """Per take-profit levels filled (0 to 3): the share still open, and
    the ROI credited so far, as the program computes them; and the share
    each level closes."""
    shares, remains, credited = [], [1.0], [0.0]
    for k, cumulative in enumerate(TP_CUMULATIVE):
        share = min(cumulative - TP_CUMULATIVE[k - 1] if k else cumulative, remains[-1])
        shares.append(share)
        remains.append(remains[-1] - share)
        credited.append(TP_LEVELS[k] * share + credited[-1])
    return shares, remains, credited


SHARES, REMAINS, CREDITED = _ladder()


def _double(value: float) -> str:
    """SQL: `value` as the very double (a literal with many digits would be
    a DECIMAL)."""
    return f"'{value!r}'::DOUBLE"


def _by_hits(values: list[float]) -> str:
    """SQL: the entry of `values` for the trade's tp_hits (0 to 3)."""
    cases = " ".join(f"WHEN {n} THEN {_double(v)}" for n, v in enumerate(values))
    return f"(CASE tp_hits {cases} END)"


def _sided(long: str, short: str) -> str:
    return f"(CASE WHEN side = 'LONG' THEN {long} ELSE {short} END)"


def cost_sql(fees: Fees) -> str:
    """SQL over a trade line's columns (side, tp_hits, exit_reason,
    entry_price, exit_price, realized_roi_pct): the ROI points its fills
    cost under `fees`, summed in the order they fill (entry, take-profit
    levels, close), and rounded to a multiple of 2**-72 so that the trade's
    net ROI sums exactly. A window-end close whose prices were rounded to 0
    (a price below 5e-9) takes its price / entry from the ROI it was
    credited, the line's ROI less that of its take-profit fills."""
    taker = fees.taker_bps + fees.slippage_bps
    before = {}
    for long in (True, False):
        paid = [fill_fee(taker, 1.0, 1.0)]
        for share, level in zip(SHARES, TP_LEVELS):
            paid.append(paid[-1] + fill_fee(fees.maker_bps, share, price_ratio(long, level)))
        before[long] = _by_hits(paid)
    stop = _sided(_double(price_ratio(True, STOP_ROI)), _double(price_ratio(False, STOP_ROI)))
    moved = (f"((realized_roi_pct - {_by_hits(CREDITED)}) / {_by_hits(REMAINS)} / 100 / "
             f"{_double(LEVERAGE)} + 1)")
    # (A long's ROI is at least -500, at a price of 0; a short's above it.)
    credited = f"(CASE WHEN {moved} > 0 THEN {_sided(moved, f'(1 / {moved})')} ELSE 0.0 END)"
    ratio = (f"(CASE WHEN exit_reason = 'stop_loss' THEN {stop} "
             f"WHEN entry_price > 0 AND exit_price > 0 THEN exit_price / entry_price "
             f"ELSE {credited} END)")
    close = (f"(CASE WHEN exit_reason = 'tp_full' OR tp_hits >= {len(TP_LEVELS)} THEN 0.0 ELSE "
             f"{_double(taker)} * {_double(LEVERAGE)} / 100 * {_by_hits(REMAINS)} * {ratio} END)")
    total = f"({_sided(before[True], before[False])} + {close})"
    return f"(round({total} * pow(2.0, 72)) / pow(2.0, 72))"
