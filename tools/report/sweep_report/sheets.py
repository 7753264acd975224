"""The CSV files: the leaderboard (a line per setting) and the forward
table, their columns those of the one table of columns."""

import pandas as pd

from . import columns, escape, words
from .figures import Figures


def leaderboard(found: Figures) -> str:
    """The leaderboard as CSV: a line per setting (--csv)."""
    return _csv(found.settings[columns.NAMES])


def forward(found: Figures) -> str:
    """The forward table as CSV: a line per run scored (--forward-csv)."""
    return _csv(pd.DataFrame([columns.forward_values(
        line, lambda chosen: "; ".join(words.setting(found.keys, k) for k in chosen),
        lambda ranks: " ".join("-" if r is None else str(r) for r in ranks))
        for line in found.forward], columns=columns.FORWARD_NAMES))


def _csv(frame: pd.DataFrame) -> str:
    """Every cell of a CSV file: one rounding rule for every number, 4
    decimals; a text a spreadsheet would take for a formula shown as text."""
    return escape.cells_of(frame.round(4)).to_csv(index=False)
