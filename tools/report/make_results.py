#!/usr/bin/python3
"""Writes a synthetic result file (and optionally its trade file) in the
program's exact line format, for measuring and exercising the report on
sizes that a real sweep takes hours to produce.

The metrics are made from generated trades with the program's own rules
(two-decimal trade ROIs, wins above 0, drawdown measured once the cumulative
ROI has been above 0), so the file is internally consistent.

Usage: make_results.py --rows 1000000 -o big.jsonl [--trades-out t.jsonl]
"""

import argparse
import datetime
import random
import sys

INTERVALS = ("1m", "3m", "5m", "15m", "30m", "1h", "2h")
FIRST_RUN = datetime.datetime(2026, 3, 1, 6, 0, 0)
STRATEGIES = ("strategy1_baseline", "strategy2_baseline")
THRESHOLDS = ("0.05", "0.1", "0.15", "0.2", "0.25", "0.3", "0.4", "0.5")
# Error texts as the program writes them, with <, > and & escaped.
FAILURES = (
    "okx code=50011 msg=Too Many Requests",
    "http 503 \\u003chtml\\u003e\\u003chead\\u003e\\u003ctitle\\u003e503 Service Unavailable",
    "candles too few: 79",
)


def number(x):
    """Shortest round-trip text without Python's '.0' ending; the values made
    here stay well inside the range the program writes positionally."""
    text = repr(x)
    return text[:-2] if text.endswith(".0") else text


def round2(x):
    # Halves away from zero, as the program rounds.
    scaled = abs(x) * 100
    whole = int(scaled)
    if scaled - whole >= 0.5:
        whole += 1
    return (whole if x >= 0 else -whole) / 100


def make_trades(rng):
    """Trades at the lowest threshold as (confidence, roi, reason, hold,
    mfe, mae); higher thresholds keep those with enough confidence."""
    trades = []
    for _ in range(rng.choice((0, 1, 2, 3, 4, 5, 6, 8, 10))):
        kind = rng.random()
        if kind < 0.45:
            roi, reason = -10.0, "stop_loss"
        elif kind < 0.7:
            roi, reason = 14.95, "tp_full"
        else:
            roi, reason = round2(rng.uniform(-9.9, 14.9)), "end_of_window"
        mfe = round2(max(roi, 0) + rng.uniform(0, 6))
        mae = round2(min(roi, 0) - rng.uniform(0, 6))
        trades.append((rng.uniform(0.1, 0.8), roi, reason, rng.randint(1, 60), mfe, mae))
    return trades


def metrics(rois):
    wins = sum(1 for r in rois if r > 0)
    total = 0.0
    equity = peak = dd = 0.0
    for r in rois:
        total += r
        equity += r
        peak = max(peak, equity)
        if peak > 0 and peak - equity > dd:
            dd = peak - equity
    rate = round(wins / len(rois), 4) if rois else 0
    return len(rois), wins, len(rois) - wins, rate, round2(total), round2(dd)


def write(args):
    rng = random.Random(args.seed)
    out = open(args.output, "w", encoding="utf-8")
    trade_out = open(args.trades_out, "w", encoding="utf-8") if args.trades_out else None
    written = 0
    instrument = 0
    while written < args.rows:
        instrument += 1
        run = instrument // args.instruments_per_run
        run_at = (FIRST_RUN + datetime.timedelta(days=run)).strftime("%Y-%m-%dT%H:%M:%SZ")
        host = f"node{instrument % args.shards:02d}"
        inst = f"SIM{instrument % args.instruments_per_run:05d}-USDT-SWAP"
        head = f'{{"run_at":"{run_at}","host":"{host}","provider":"okx_public","inst_id":"{inst}",'
        for interval in INTERVALS:
            if written >= args.rows:
                break
            if rng.random() < args.failure_share:
                out.write(head + f'"interval":"{interval}","strategy":"","threshold":0,"candles":0,'
                          '"metrics":{"trades":0,"wins":0,"losses":0,"win_rate":0,'
                          '"realized_roi_pct":0,"max_drawdown_pct":0},'
                          f'"error":"{rng.choice(FAILURES)}"}}\n')
                written += 1
                continue
            for strategy in STRATEGIES:
                trades = make_trades(rng)
                for threshold in THRESHOLDS:
                    if written >= args.rows:
                        break
                    kept = [t for t in trades if t[0] >= float(threshold)]
                    n, wins, losses, rate, roi, dd = metrics([t[1] for t in kept])
                    out.write(head + f'"interval":"{interval}","strategy":"{strategy}",'
                              f'"threshold":{threshold},"candles":300,"metrics":{{"trades":{n},'
                              f'"wins":{wins},"losses":{losses},"win_rate":{number(rate)},'
                              f'"realized_roi_pct":{number(roi)},"max_drawdown_pct":{number(dd)}}}}}\n')
                    written += 1
                    if trade_out:
                        write_trades(trade_out, head, interval, strategy, threshold, kept)
    out.close()
    if trade_out:
        trade_out.close()


def write_trades(out, head, interval, strategy, threshold, trades):
    side = "LONG" if strategy == STRATEGIES[0] else "SHORT"
    for index, (conf, roi, reason, hold, mfe, mae) in enumerate(trades):
        entry = 40 + index * 30
        out.write(head + f'"interval":"{interval}","strategy":"{strategy}","threshold":{threshold},'
                  f'"side":"{side}","entry_time":{1717000000000 + entry * 60000},'
                  f'"exit_time":{1717000000000 + (entry + hold) * 60000},'
                  f'"entry_index":{entry},"exit_index":{entry + hold},"hold_bars":{hold},'
                  f'"entry_price":100,"exit_price":{number(round2(100 + roi / 5))},"entry_rsi":35.5,'
                  f'"entry_hist":0.0012,"entry_hist_slope":0.0004,"confidence":{number(round(conf, 4))},'
                  f'"mfe_roi_pct":{number(mfe)},"mae_roi_pct":{number(mae)},'
                  f'"realized_roi_pct":{number(roi)},"tp_hits":{3 if reason == "tp_full" else 0},'
                  f'"exit_reason":"{reason}"}}\n')


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, required=True, help="result lines to write")
    parser.add_argument("-o", "--output", required=True, help="result file")
    parser.add_argument("--trades-out", help="also write the trade file")
    parser.add_argument("--shards", type=int, default=1, help="hosts the instruments are spread over")
    parser.add_argument("--instruments-per-run", type=int, default=250,
                        help="instruments of one run; further ones go into a run one day later")
    parser.add_argument("--failure-share", type=float, default=0.01,
                        help="share of downloads that fail")
    parser.add_argument("--seed", type=int, default=1)
    write(parser.parse_args(argv))


if __name__ == "__main__":
    main(sys.argv[1:])
