"""Figures the program can write but a market hardly gives: a setting whose
total ROI comes mostly from one instrument's rows of an absurd size (a close
a billion times the open gives a trade of +331,441,518,172.56 %). Such a
line is read and ranked like any other, never refused, but it is named in
the words of the report, on the page and in the verdict, so that it is never
crowned silently.
"""

from dataclasses import dataclass

import numpy as np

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


def find(agg: model.Aggregates) -> list[Implausible]:
    """The settings whose positive total ROI comes mostly (MOST) from one
    instrument whose rows sum beyond ABSURD_ROI_PCT, largest first."""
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
            roi_sum=float(roi[at]), share=float(share[at])))
    return found


def words(found: list[Implausible], shown: int = 3) -> str:
    """The report's sentence naming them; empty when there are none."""
    if not found:
        return ""
    named = "; ".join(f"{f.setting} on {f.instrument} ({f.roi_sum:+,.2f} % in all, "
                      f"{f.share:.0%} of the setting's gains)" for f in found[:shown])
    more = f"; and {len(found) - shown:,} more" if len(found) > shown else ""
    return (f"Implausible: {len(found):,} setting{'s' if len(found) != 1 else ''} stand"
            f"{'s' if len(found) == 1 else ''} on one instrument's rows beyond "
            f"{ABSURD_ROI_PCT:,.0f} % ROI, a price move more likely a bad reply than a trade: "
            f"{named}{more}. Their place on the leaderboard is not to be trusted; check the "
            "replies (tolvarent-audit's data quality).")


def objects(found: list[Implausible]) -> list[dict]:
    """The verdict's list of them."""
    return [{"setting": f.setting, "instrument": f.instrument, "roi_sum_pct": f.roi_sum,
             "share_of_gains": f.share} for f in found]
