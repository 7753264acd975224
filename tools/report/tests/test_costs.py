"""Fees per fill: each trade of a hand-made list, of every exit kind and on
both sides, charged by the report and by an independent computation in
exact fractions from prices (a position of 100 USDT margin at leverage 5,
its quantity bought at entry, each fill's fee that rate of its quantity
times its price); and what the outputs say about the costs they apply."""

import io
import json
from fractions import Fraction

import pytest
from fixtures import read_csv, row, trade

from sweep_report import cli, costs, engine, file_lines, reading, runs, store

MARGIN, LEVERAGE = Fraction(100), 5
LEVELS = (10, 15, 20)
# The share of the quantity each take-profit level closes: 34 %, 33 % and the rest.
SHARES = (Fraction(34, 100), Fraction(33, 100), Fraction(33, 100))


def level_price(long: bool, entry: Fraction, roi: float) -> Fraction:
    """The price at which the position shows `roi` % of its margin: long
    (price / entry - 1) x 500, short (entry / price - 1) x 500."""
    moved = 1 + Fraction(roi) / (100 * LEVERAGE)
    return entry * moved if long else entry / moved


def independent_cost(long: bool, entry: Fraction, hits: int, close: Fraction | None,
                     maker: Fraction, taker: Fraction) -> Fraction:
    """ROI points the trade's fills cost: taker on the entry and on the close
    of what remains (None: nothing remains), maker on each level filled."""
    quantity = MARGIN * LEVERAGE / entry
    fee = taker * quantity * entry
    for k in range(hits):
        fee += maker * SHARES[k] * quantity * level_price(long, entry, LEVELS[k])
    if close is not None:
        fee += taker * (1 - sum(SHARES[:hits], Fraction(0))) * quantity * close
    return fee / MARGIN * 100


def credited(long: bool, entry: Fraction, hits: int, close: Fraction | None) -> float:
    """The trade's ROI as the program credits it, to two decimals."""
    roi = sum((LEVELS[k] * SHARES[k] for k in range(hits)), Fraction(0))
    if close is not None:
        moved = close / entry if long else entry / close
        roi += (1 - sum(SHARES[:hits], Fraction(0))) * (moved - 1) * 500
    return round(float(roi), 2)


E = Fraction(200)
# (name, long, entry, levels filled, reason, close price or None)
TRADES = [
    ("long stop", True, E, 0, "stop_loss", E * Fraction(98, 100)),
    ("long stop after 1", True, E, 1, "stop_loss", E * Fraction(98, 100)),
    ("long stop after 2", True, E, 2, "stop_loss", E * Fraction(98, 100)),
    ("long stop after 3 on one bar", True, E, 3, "stop_loss", None),
    ("long full take-profit", True, E, 3, "tp_full", None),
    ("long window end at a gain", True, E, 0, "end_of_window", Fraction(2014, 10)),
    ("long window end at a loss", True, E, 0, "end_of_window", Fraction(1973, 10)),
    ("long window end after 2", True, E, 2, "end_of_window", Fraction(2051, 10)),
    ("short stop", False, E, 0, "stop_loss", E / Fraction(98, 100)),
    ("short stop after 1", False, E, 1, "stop_loss", E / Fraction(98, 100)),
    ("short stop after 2", False, E, 2, "stop_loss", E / Fraction(98, 100)),
    ("short full take-profit", False, E, 3, "tp_full", None),
    ("short window end at a gain", False, E, 1, "end_of_window", Fraction(1969, 10)),
    ("short window end at a loss", False, E, 0, "end_of_window", Fraction(2037, 10)),
]


def _line(n: int, long: bool, entry: Fraction, hits: int, reason: str, close: Fraction | None,
          roi: float | None = None, price: float | None = None) -> dict:
    strategy = "strategy1_baseline" if long else "strategy2_baseline"
    line = trade(strategy=strategy, roi=credited(long, entry, hits, close) if roi is None else roi,
                 reason=reason, entry=10 * n + 1)
    exit_price = close if close is not None else level_price(long, entry, LEVELS[-1])
    line.update(tp_hits=hits, entry_price=float(entry) if price is None else price,
                exit_price=round(float(exit_price), 8) if price is None else price)
    return line


def _charged(write, lines: list[dict], fees: costs.Fees) -> list[float]:
    """Each trade's cost as the report charges it, in the lines' order."""
    rows = {}
    for line in lines:
        rows.setdefault(line["strategy"], []).append(line)
    results = [row(strategy=s, trades=len(mine), wins=sum(t["realized_roi_pct"] > 0 for t in mine),
                   roi=round(sum(t["realized_roi_pct"] for t in mine), 2), dd=0)
               for s, mine in rows.items()]
    data = reading.read_files([write("s.jsonl", results), write("t.jsonl", lines)])
    con = store.connect()
    file_lines.attach(con, data, runs.select(data))
    _, charged = engine.prepare(con, fees, False, file_lines.WHERE)
    assert charged.fees == fees and charged.trades == len(lines)
    got = [c for (c,) in con.execute("SELECT cost FROM sel_trades ORDER BY entry_index").fetchall()]
    assert charged.mean_per_trade == pytest.approx(sum(got) / len(got), rel=1e-15)
    return got


# Costs of every size, a millionth of a basis point too, are taken off exactly.
@pytest.mark.parametrize("maker, taker, slippage", [(2, 5, 0), (2, 5, 3), (0, 0, 4), (7.5, 7.5, 0),
                                                    (1e-6, 1e-6, 0)])
def test_every_fill_is_charged_as_an_independent_computation_gives(write, maker, taker, slippage):
    lines = [_line(n, *t[1:]) for n, t in enumerate(TRADES)]
    got = _charged(write, lines, costs.Fees(maker, taker, slippage))
    for (name, long, entry, hits, _, close), cost in zip(TRADES, got):
        want = independent_cost(long, entry, hits, close, Fraction(maker) / 10000,
                                Fraction(taker + slippage) / 10000)
        assert cost == pytest.approx(float(want), rel=1e-14, abs=1e-15), name
        # A multiple of 2**-72: the net ROI sums exactly.
        assert (cost * 2**72).is_integer(), name


def test_the_base_tier_fees_of_a_stop_and_a_full_take_profit(write):
    # Worked by hand: a long stop pays 0.25 (entry) + 0.25 x 0.98; a full
    # take-profit 0.25 + 0.1 x (0.34 x 1.02 + 0.33 x 1.03 + 0.33 x 1.04).
    long_stop, long_full = TRADES[0], TRADES[4]
    got = _charged(write, [_line(0, *long_stop[1:]), _line(1, *long_full[1:])], costs.DEFAULT)
    assert got == pytest.approx([0.495, 0.25 + 0.1 * (0.3468 + 0.3399 + 0.3432)], abs=1e-15)


def test_a_window_end_close_of_prices_rounded_to_nothing_takes_its_move_from_the_roi(write):
    # A long entered at 2e-9 and closed at 2.2e-9 after one level: both
    # prices are written as 0; the ROI credited says where it closed.
    entry, close = Fraction(2, 10**9), Fraction(22, 10**10)
    line = _line(0, True, entry, 1, "end_of_window", close, price=0.0)
    [got] = _charged(write, [line], costs.DEFAULT)
    want = independent_cost(True, entry, 1, close, Fraction(2, 10000), Fraction(5, 10000))
    # The ROI's two decimals move the close by at most 0.005 / 0.66 points.
    assert got == pytest.approx(float(want), abs=1e-5)


def report(tmp_path, *argv):
    """(status, printed, error, verdict's costs, CSV lines or None) of a report."""
    out, err = io.StringIO(), io.StringIO()
    verdict = tmp_path / "v.json"
    status = cli.main(["-o", str(tmp_path / "r.html"), "--stats-json", str(verdict), *argv],
                      out=out, err=err)
    said = json.loads(verdict.read_text())["costs"] if status == 0 else None
    return status, out.getvalue(), err.getvalue(), said


@pytest.fixture
def sweep(write):
    """One setting on two instruments, a trade each: a long stop and a long
    full take-profit (the costs of test_the_base_tier_fees...)."""
    stop, full = (_line(n, *TRADES[k][1:]) for n, k in enumerate((0, 4)))
    full["inst_id"] = "ETH-USDT-SWAP"
    results = [row(trades=1, wins=0, roi=-10, dd=0),
               row(inst="ETH-USDT-SWAP", trades=1, wins=1, roi=14.95, dd=0)]
    return write("s.jsonl", results), write("t.jsonl", [stop, full])


STOP_COST, FULL_COST = 0.495, 0.25 + 0.1 * (0.3468 + 0.3399 + 0.3432)


def test_the_default_charges_the_base_tier_and_every_output_says_so(sweep, tmp_path):
    status, out, err, said = report(tmp_path, "--csv", str(tmp_path / "b.csv"), *sweep)
    assert (status, err) == (0, "")
    mean = (STOP_COST + FULL_COST) / 2
    assert said == {"charged": True, "per": "fill", "maker_bps": 2.0, "taker_bps": 5.0,
                    "slippage_bps": 0.0, "mean_per_trade_pct": pytest.approx(mean, abs=1e-15),
                    "trades_charged": 2, "before_costs_because": None}
    board = read_csv(tmp_path / "b.csv")
    net = (-10 - STOP_COST + 14.95 - FULL_COST) / 2
    assert float(board[0]["mean_realized_roi_pct"]) == round(net, 4)
    assert board[0]["costs"] == "per fill: maker 2 bp, taker 5 bp, slippage 0 bp"
    note = ("Every figure is net of costs charged on each fill, in basis points of the position's "
            "value there: taker 5 bp on the entry and on the stop or window-end close, maker 2 bp on "
            "each take-profit level filled (the defaults: the exchange's base-tier fees for "
            "USDT-margined perpetual swaps, www.okx.com/fees), slippage 0 bp on the taker fills; "
            f"{mean:.4g} ROI points a trade on average (--gross for figures before costs).")
    assert note in " ".join(out.split())
    page = " ".join((tmp_path / "r.html").read_text().split())
    assert note.replace("'", "&#x27;") in page


@pytest.mark.parametrize("argv, charged, said", [
    (["--gross"], False, "--gross"),
    (["--fee-bps", "0"], False, "every cost given is 0"),
    # --fee-bps charges maker and taker fills alike, --slippage-bps the taker fills.
    (["--fee-bps", "2"], True, "maker 2 bp, taker 2 bp, slippage 0 bp"),
    (["--maker-bps", "2", "--taker-bps", "2"], True, "maker 2 bp, taker 2 bp, slippage 0 bp"),
    (["--slippage-bps", "3"], True, "maker 2 bp, taker 5 bp, slippage 3 bp"),
])
def test_the_costs_the_command_line_asks_for(sweep, tmp_path, argv, charged, said):
    status, out, err, got = report(tmp_path, "--csv", str(tmp_path / "b.csv"), *argv, *sweep)
    assert (status, err, got["charged"]) == (0, "", charged)
    board = read_csv(tmp_path / "b.csv")
    if charged:
        assert board[0]["costs"] == "per fill: " + said
        assert got["before_costs_because"] is None and got["trades_charged"] == 2
    else:
        assert board[0]["costs"] == "before costs"
        assert float(board[0]["mean_realized_roi_pct"]) == round((-10 + 14.95) / 2, 4)
        assert got == {"charged": False, "per": "fill", "maker_bps": 0.0, "taker_bps": 0.0,
                       "slippage_bps": 0.0, "mean_per_trade_pct": None, "trades_charged": 0,
                       "before_costs_because": said}
        assert f"Figures before costs ({said})." in " ".join(out.split())


def test_fee_bps_is_maker_and_taker_at_that_rate(sweep, tmp_path):
    one = report(tmp_path, "--fee-bps", "3.5", "--slippage-bps", "1", *sweep)
    other = report(tmp_path, "--maker-bps", "3.5", "--taker-bps", "3.5", "--slippage-bps", "1", *sweep)
    assert one == other and one[0] == 0


@pytest.mark.parametrize("with_trades, said", [
    (False, "Figures before costs: no trade of the runs covered was read, and costs are charged on "
            "each trade's fills from its line, which needs the trade files"),
    (True, "Figures before costs: 1 result rows do not have their trades, and costs are charged"),
])
def test_without_the_trades_the_default_figures_are_before_costs_and_say_why(
        sweep, tmp_path, with_trades, said):
    # The second trade file holds only the stop: the other row's trade is missing.
    inputs = [sweep[0]]
    if with_trades:
        lines = reading.read_files([sweep[1]]).trades
        assert len(lines) == 2
        short = tmp_path / "short.jsonl"
        short.write_text(open(sweep[1]).readline())
        inputs.append(str(short))
    status, out, err, got = report(tmp_path, "--csv", str(tmp_path / "b.csv"), *inputs)
    assert (status, err, got["charged"]) == (0, "", False)
    assert said in " ".join(out.split()) and got["before_costs_because"] in said
    assert read_csv(tmp_path / "b.csv")[0]["costs"] == "before costs"
    # Costs asked for are refused instead, the page left unwritten.
    status, _, err, _ = report(tmp_path, "--taker-bps", "5", *inputs)
    assert status == 1 and err.startswith("report: ") and "trade" in err


def test_a_window_end_move_no_price_can_make_charges_the_entry_alone(write):
    # Prices written as 0 and an ROI no price gives a short: never a cost
    # of NULL or infinity, which would spoil every sum.
    line = _line(0, False, E, 0, "end_of_window", E, roi=-600, price=0.0)
    assert _charged(write, [line], costs.DEFAULT) == [0.25]
