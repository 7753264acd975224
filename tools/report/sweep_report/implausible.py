"""Figures the program can write but a market hardly gives: a setting whose
gains come mostly from one trade of an absurd size (a close a billion times
the open gives a trade of +331,441,518,172.56 %), or, without trade lines,
from one instrument's rows of that size. Such a line is read and ranked like
any other, never refused, but it is named in the words of the report, on the
page, in the verdict and in the audit's data-quality table, so that it is
never crowned silently.
"""

from dataclasses import dataclass

import numpy as np
import pandas as pd

from . import model, records

# A row's ROI beyond this many percent needs the price to move more than
# twenty-fold within one download's window at the sweep's leverage of 5:
# more likely a bad reply than a trade.
ABSURD_ROI_PCT = 10_000.0
# The share of a setting's positive total that one instrument's rows carry
# for the setting to stand on it alone.
MOST = 0.5


@dataclass
class Implausible:
    """A setting whose total stands on one instrument's absurd rows."""

    setting: str
    instrument: str
    roi_sum: float
    share: float
    interval: str = ""
    # "one trade" or "one instrument's rows": what the setting stands on.
    on: str = "one instrument's rows"


def find(agg: model.Aggregates) -> list[Implausible]:
    """The settings whose gains come mostly (MOST) from one trade beyond
    ABSURD_ROI_PCT (from one instrument whose rows sum beyond it, when no
    trade line is covered), largest first."""
    if agg.largest is not None:
        return _single_trades(agg, agg.largest)
    cells = agg.by_instrument
    if cells.empty:
        return []
    roi = cells["roi_sum"].to_numpy()
    setting = cells["setting"].to_numpy()
    positive = np.bincount(setting, weights=np.maximum(roi, 0), minlength=len(agg.settings))
    with np.errstate(divide="ignore", invalid="ignore"):
        share = np.where(positive[setting] > 0, roi / positive[setting], 0.0)
    flagged = np.flatnonzero((np.abs(roi) > ABSURD_ROI_PCT) & (share > MOST))
    found = []
    for at in flagged[np.argsort(-roi[flagged], kind="stable")]:
        key = agg.settings.iloc[int(setting[at])]
        found.append(Implausible(
            setting=f"{key['strategy']} {key['interval']} {records.shortest(key['threshold'])}",
            instrument=str(agg.instruments[int(cells['unit'].iloc[at])]),
            roi_sum=float(roi[at]), share=float(share[at]), interval=str(key["interval"])))
    return found


def _single_trades(agg: model.Aggregates, largest: pd.DataFrame) -> list[Implausible]:
    roi, gains = largest["roi"].to_numpy(np.float64), largest["gains"].to_numpy(np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        share = np.where(gains > 0, roi / gains, 0.0)
    flagged = np.flatnonzero((roi > ABSURD_ROI_PCT) & (share > MOST))
    found = []
    for at in flagged[np.argsort(-roi[flagged], kind="stable")]:
        key = agg.settings.iloc[int(at)]
        found.append(Implausible(
            setting=f"{key['strategy']} {key['interval']} {records.shortest(key['threshold'])}",
            instrument=str(largest["inst_id"].iloc[at]), roi_sum=float(roi[at]),
            share=float(share[at]), interval=str(key["interval"]), on="one trade"))
    return found


def per_interval(found: list[Implausible]) -> dict[str, int]:
    """How many of them each bar size has."""
    counts: dict[str, int] = {}
    for f in found:
        counts[f.interval] = counts.get(f.interval, 0) + 1
    return counts


def words(found: list[Implausible], shown: int = 3) -> str:
    """The report's sentence naming them; empty when there are none."""
    if not found:
        return ""
    named = "; ".join(f"{f.setting} on {f.instrument} ({f.roi_sum:+,.2f} % "
                      f"{'in one trade' if f.on == 'one trade' else 'in all'}, "
                      f"{f.share:.0%} of the setting's gains)" for f in found[:shown])
    more = f"; and {len(found) - shown:,} more" if len(found) > shown else ""
    return (f"Implausible: {len(found):,} setting{'s' if len(found) != 1 else ''} stand"
            f"{'s' if len(found) == 1 else ''} on {found[0].on} beyond "
            f"{ABSURD_ROI_PCT:,.0f} % ROI, a price move more likely a bad reply than a trade: "
            f"{named}{more}. Their place on the leaderboard is not to be trusted; check the "
            "replies (tolvarent-audit's data quality).")


def objects(found: list[Implausible]) -> list[dict]:
    """The verdict's list of them."""
    return [{"setting": f.setting, "instrument": f.instrument, "roi_sum_pct": f.roi_sum,
             "share_of_gains": f.share} for f in found]
