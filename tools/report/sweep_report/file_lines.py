"""The lines of result and trade files, read and checked (reading, checks)
and split into runs (runs), handed to the engine as its relations in an
in-memory DuckDB (see engine): the report over files is summed by the same
SQL as the report over the store."""

from typing import TYPE_CHECKING

import numpy as np
import pandas as pd

from . import costs, engine, model, reading, runs

if TYPE_CHECKING:  # A Python without DuckDB still prints the help and says what it lacks.
    import duckdb

WHERE = "the trade files given"

_ROW_COLUMNS = ["run_at", "host", "source", "inst_id", "interval", "strategy", "threshold", "candles",
                "trades", "wins", "losses", "realized_roi_pct", "max_drawdown_pct"]
_FAILURE_COLUMNS = ["run_at", "host", "source", "inst_id", "interval", "error"]
_TRADE_COLUMNS = ["run_at", "host", "inst_id", "interval", "strategy", "threshold", "side",
                  "entry_index", "entry_time", "entry_price", "exit_price", "realized_roi_pct",
                  "mfe_roi_pct", "mae_roi_pct", "hold_bars", "tp_hits", "exit_reason"]


def aggregate(data: reading.Records, selection: runs.Selection, fees: costs.Fees = costs.GROSS,
              closed_only: bool = False, con: "duckdb.DuckDBPyConnection | None" = None
              ) -> model.Aggregates:
    """The model of `selection`, net of the costs of each trade's fills
    under `fees` (see engine.prepare); with
    `closed_only`, without the trades closed at the end of the window.
    Raises reading.InputError for a value no exact sum holds and
    costs.CostError (see engine.prepare)."""
    from . import store  # DuckDB, imported when a report is made
    con = con or store.connect()
    attach(con, data, selection)
    counted = engine.Counted(selection.duplicates, selection.repeats, len(data.files),
                             data.empty_files)
    return engine.aggregate(con, selection.runs, selection.all_runs, counted, fees, closed_only, WHERE)


def attach(con: "duckdb.DuckDBPyConnection", data: reading.Records, selection: runs.Selection) -> None:
    """Makes `selection`'s lines the engine's relations on `con`."""
    engine.check_exact("results", selection.rows, data.files)
    engine.check_exact("trades", selection.trades, data.files)
    for name, frame, columns in (("rows", selection.rows, _ROW_COLUMNS),
                                 ("failures", selection.failures, _FAILURE_COLUMNS),
                                 ("trades", selection.trades, _TRADE_COLUMNS)):
        plain = _plain(frame, columns)
        plain["run_no"] = frame["run"].cat.codes.to_numpy().astype(np.int64)
        if name == "failures":
            plain["error"] = plain["error"].where(plain["error"].notna(), "")
            # Shown in the order they were read.
            plain["ord"] = np.arange(len(plain), dtype=np.int64)
        con.register(f"file_{name}", plain)
        con.execute(f"CREATE OR REPLACE TEMP VIEW chosen_{name} AS SELECT * FROM file_{name}")

def _plain(frame: pd.DataFrame, columns: list[str]) -> pd.DataFrame:
    """The columns of `frame`, text as plain strings: categories of two
    frames differ, and DuckDB compares strings of either source alike."""
    return pd.DataFrame({name: frame[name].astype(object).to_numpy()
                         if frame[name].dtype.name == "category" else frame[name].to_numpy()
                         for name in columns})
