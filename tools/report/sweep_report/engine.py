"""The report's one engine: fills the model (model.Aggregates) in DuckDB
from the chosen lines, whichever source they came from (files, see
file_lines; the history store, see history). Only the aggregates (per
setting, per instrument and setting, per run and setting, binned trades)
leave DuckDB; numpy works on those small arrays.

A source hands over three relations of the chosen runs' lines, each line
once, with the line layout's members (text as VARCHAR or ENUM) and
`run_no`, the run's number among the chosen runs (0 = oldest):
  chosen_rows      combination rows
  chosen_failures  failed downloads, with `ord`, the order they are shown in
  chosen_trades    trades
Costs and --closed-only then make sel_trades and sel_rows (see prepare);
every figure is summed from those.

Sums of ROI and drawdown are exact: each value is a whole multiple of 2**-72
in 128-bit fixed point (values outside the range check_exact accepts are
refused first), the sum of those integers is exact, and it is rounded once
to the nearest double (_units, _nearest: the one method for every sum).
Costs keep this exact: each trade's cost is rounded to a multiple of 2**-72
(costs.cost_sql), so its ROI net of costs is one as well, and a row's net
ROI is rounded once.
"""

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np
import pandas as pd

from . import costs, model, reading, records

if TYPE_CHECKING:  # A Python without DuckDB still prints the help and says what it lacks.
    import duckdb

# Values whose every multiple of their last bit is a multiple of 2**-72 and
# that fit 128 bits in those units. The program writes any ROI it computes,
# an absurd price move's too; a sum that would leave 128 bits is refused
# (SumError), never rounded.
EXACT_LOW, EXACT_HIGH = 2.0**-20, 2.0**55
SUMMED = {"results": ("realized_roi_pct", "max_drawdown_pct"), "trades": ("realized_roi_pct",)}
_KEY = "strategy::VARCHAR AS strategy, interval::VARCHAR AS interval, threshold"
_ROW = "run_no, inst_id, interval, strategy, threshold"


def check_exact(table: str, frame: pd.DataFrame, files: list[str]) -> None:
    """Raises reading.InputError, naming file and line, for a summed value
    (SUMMED[table]) that is neither 0 nor of a size between EXACT_LOW and
    EXACT_HIGH: no sweep writes one (two decimals), and no exact sum holds it."""
    for name in SUMMED[table]:
        size = np.abs(frame[name].to_numpy())
        bad = (size != 0) & ((size < EXACT_LOW) | (size >= EXACT_HIGH))
        if bad.any():
            at = int(np.argmax(bad))
            raise reading.InputError(files[frame["source"].cat.codes.iloc[at]], frame["line"].iloc[at],
                                     f'"{name}" {frame[name].iloc[at]!r} is outside what the sweep '
                                     "writes (two decimals, below 2**55)")


def _units(value: str, only: str = "") -> str:
    """SQL: the exact sum of `value` (in SQL, a multiple of 2**-72 below
    2**55 in size) over a group's lines (those where `only` holds, when
    given), in 2**-72 units: a HUGEINT (DuckDB stops with an error rather
    than overflow)."""
    return f"sum(CAST({value} * pow(2.0, 72) AS HUGEINT))" + (f" FILTER (WHERE {only})" if only else "")


def _nearest(units: str) -> str:
    """SQL: the double nearest to `units` 2**-72 (a HUGEINT). Below 2**103
    its parts above and below bit 50 are exact doubles, and one IEEE
    addition rounds their sum correctly. From 2**103 on, the part above bit
    74 is exact and the part below is rounded to odd at bit 21 (its last bit
    set when any bit under it is), exact too: so far under the sum's last bit
    (51 or more), that rounds the one addition as the exact sum would."""
    small = f"(({units} >> 50)::DOUBLE * pow(2.0, 50) + ({units} & {2**50 - 1}::HUGEINT)::DOUBLE)"
    low = f"({units} & {2**74 - 1}::HUGEINT)"
    odd = (f"((({low} >> 21) | CASE WHEN ({low} & {2**21 - 1}::HUGEINT) <> 0 THEN 1 ELSE 0 END)"
           "::DOUBLE * pow(2.0, 21))")
    large = f"(({units} >> 74)::DOUBLE * pow(2.0, 74) + {odd})"
    return (f"(CASE WHEN abs({units}) < {2**103}::HUGEINT THEN {small} ELSE {large} END "
            "/ pow(2.0, 72))")


def _rounded(value: str, only: str = "") -> str:
    """SQL: the double nearest to the exact sum of `value` (see _units)."""
    return _nearest(_units(value, only))


def prepare(con: "duckdb.DuckDBPyConnection", fees: costs.Fees, closed_only: bool, where: str
            ) -> tuple[int | None, costs.Charged]:
    """Makes sel_trades (with `closed_only`, without the trades closed at the
    end of the window; `cost`, the ROI points each trade's fills cost under
    `fees`, see costs.cost_sql, 0 where nothing is charged) and sel_rows
    (net of those costs and, with `closed_only`, of sel_trades alone: ROI,
    wins and drawdown, and the trades, recomputed from each row's trades in
    the order they entered, which is the order they closed). Returns the number of chosen trades
    when costs or `closed_only` apply (else None: the pass over the trades
    counts them), and what was charged.
    Fees not asked for (the defaults) are left out, and the figures are
    before costs, when a row's trades are not all in chosen_trades; asked
    for, or with `closed_only`, that raises costs.CostError (`where` says
    where the trades should have been: "the trade files given", "the
    store")."""
    kept = f"WHERE exit_reason <> '{costs.WINDOW_END}'" if closed_only else ""
    con.execute("CREATE OR REPLACE TEMP VIEW sel_trades AS "
                f"SELECT *, 0.0 AS cost FROM chosen_trades {kept}")
    con.execute("CREATE OR REPLACE TEMP VIEW sel_rows AS SELECT * FROM chosen_rows")
    charged = costs.Charged(costs.GROSS, costs.ZERO_GIVEN if fees.asked else costs.ASKED_GROSS)
    if not fees.charged and not closed_only:
        return None, charged
    trades = int(_one(con, "SELECT count(*) FROM chosen_trades"))
    if not trades:
        if closed_only or fees.asked:
            raise costs.CostError(costs.need_trades(fees.asked and fees.charged, closed_only))
        return None, costs.Charged(costs.GROSS, costs.NO_TRADE_LINES)
    missing = _one(con, f"""
        WITH a AS (SELECT {_ROW}, count(*) AS found FROM chosen_trades GROUP BY ALL)
        SELECT count_if(coalesce(a.found, 0) <> r.trades)
        FROM chosen_rows r LEFT JOIN a USING ({_ROW})""")
    if missing and (closed_only or fees.asked):
        why = "--closed-only leaves some out" if closed_only and not fees.asked else \
            "costs are charged on each trade's fills"
        raise costs.CostError(f"{missing:,} result rows do not have their trades in {where}; "
                              f"{why}, so {costs.GIVE_TRADES[where]} of every run covered")
    if missing:  # the default fees, left out
        return None, costs.Charged(costs.GROSS, costs.ROWS_WITHOUT_TRADES.format(missing=missing))
    if fees.charged:
        con.execute(f"CREATE OR REPLACE TEMP VIEW sel_trades AS "
                    f"SELECT *, {costs.cost_sql(fees)} AS cost FROM chosen_trades {kept}")
        count = int(_one(con, "SELECT count(*) FROM sel_trades"))
        paid = _one(con, f"SELECT {_rounded('cost')} FROM sel_trades")
        charged = costs.Charged(fees, "", paid / count if count else None, count)
    con.execute(f"""
        CREATE OR REPLACE TEMP TABLE net AS
        WITH t AS (
          SELECT {_ROW}, entry_index, entry_time, realized_roi_pct - cost AS net,
                 sum(realized_roi_pct - cost) OVER w AS equity
          FROM sel_trades
          WINDOW w AS (PARTITION BY {_ROW} ORDER BY entry_index, entry_time ROWS UNBOUNDED PRECEDING)),
        p AS (
          SELECT *, max(equity) OVER (PARTITION BY {_ROW} ORDER BY entry_index, entry_time
                                      ROWS UNBOUNDED PRECEDING) AS peak
          FROM t)
        SELECT {_ROW}, count(*) AS found, {_rounded('net')} AS roi,
               count_if(net > 0) AS wins,
               max(CASE WHEN peak > 0 THEN peak - equity ELSE 0.0 END) AS dd
        FROM p GROUP BY ALL""")
    con.execute(f"""
        CREATE OR REPLACE TEMP VIEW sel_rows AS
        SELECT r.* REPLACE (coalesce(n.roi, 0.0) AS realized_roi_pct, coalesce(n.wins, 0) AS wins,
                            coalesce(n.found, 0)::BIGINT AS trades,
                            coalesce(n.found, 0) - coalesce(n.wins, 0) AS losses,
                            coalesce(n.dd, 0.0) AS max_drawdown_pct)
        FROM chosen_rows r LEFT JOIN net n USING ({_ROW})""")
    return trades, charged


class SumError(Exception):
    """Sums of the chosen lines beyond the 128 bits that hold them exactly."""


def aggregate(con: "duckdb.DuckDBPyConnection", chosen: list, all_runs: list, counted: "Counted",
              fees: costs.Fees, closed_only: bool, where: str) -> model.Aggregates:
    """The model of the chosen lines (the relations above, `chosen` the run
    labels by run_no, `all_runs` every run's label), net of the costs of
    each trade's fills under `fees` (see prepare: what was charged is the
    model's `costs`); with `closed_only`, without the trades closed at the end of the
    window. `counted` holds what only the source knows, `where` where the
    trades come from (for the refusals). Raises costs.CostError (see
    prepare), and SumError for sums too large to hold exactly (absurd ROIs,
    many of them)."""
    import duckdb  # Imported when a report is made, as every source does.

    try:
        return _aggregate(con, chosen, all_runs, counted, fees, closed_only, where)
    except duckdb.OutOfRangeException as e:
        raise SumError(f"the chosen lines' ROIs add up to more than 128 bits hold exactly ({e}); "
                       "ROIs this large are no price move a market makes") from None


def _aggregate(con: "duckdb.DuckDBPyConnection", chosen: list, all_runs: list, counted: "Counted",
               fees: costs.Fees, closed_only: bool, where: str) -> model.Aggregates:
    """See aggregate."""
    trades, charged = prepare(con, fees, closed_only, where)
    groups = _row_groups(con)
    latest = _latest(con, groups, len(chosen))
    settings = _settings(con, groups[_SETTINGS])
    column = {k: n for n, k in enumerate(settings[model.SETTING].itertuples(index=False))}
    by_instrument = _cells(groups[_BY_INSTRUMENT].rename(columns={"inst": "unit"}), column)
    instruments = sorted(by_instrument["unit"].unique())
    by_instrument["unit"] = pd.Index(instruments).get_indexer(by_instrument["unit"])
    by_run = _cells(groups[_BY_RUN].rename(columns={"run_no": "unit"}).astype({"unit": np.int64}),
                    column)
    facts, window_end, fresh_trades, kept = _trade_facts(con, column)
    if trades is None:
        trades = kept
    overview = _overview(con, groups, chosen, all_runs, counted, len(settings), trades)
    return model.Aggregates(
        overview=overview, settings=settings, instruments=instruments,
        by_instrument=_sorted(by_instrument), runs=list(chosen), by_run=_sorted(by_run),
        fresh=_fresh(groups, latest, fresh_trades, column) if trades else None,
        window_end=window_end if trades else None, failures=_failures(con), trades=facts,
        charged=charged, largest=_largest(con, column, len(settings)) if trades else None)


@dataclass
class Counted:
    """What only the source of the lines can count: combination rows left
    out as repeats within their run and where they were (see
    runs.Selection), the files the lines came from and those that held none."""

    duplicates: int
    repeats: list
    files: int
    empty_files: list


def _one(con: "duckdb.DuckDBPyConnection", sql: str, params: list | dict | None = None) -> Any:
    line = con.execute(sql, params or []).fetchone()
    assert line is not None  # an aggregate query always gives a line
    return line[0]


def _fetch(con: "duckdb.DuckDBPyConnection", sql: str, params: list | dict | None = None) -> pd.DataFrame:
    return con.execute(sql, params or []).df()


def _grouping(columns: list[str], *present: str) -> int:
    """The value of SQL's GROUPING(columns...) for a grouping by `present`:
    a bit for each column, set where the grouping leaves it out."""
    return sum(1 << (len(columns) - 1 - i) for i, c in enumerate(columns) if c not in present)


# The groupings of one pass over sel_rows, from which the sums per setting,
# per run and setting, the stamps of each run, the hosts and the shards are
# added up exactly.
_ROW_BY = ["inst_id", "run_no", "run_at", "host", "source", "candles"]
_G_INSTRUMENT = _grouping(_ROW_BY, "inst_id")
_G_SHARD = _grouping(_ROW_BY, "run_no", "run_at", "host", "source", "candles")
_SETTINGS, _BY_INSTRUMENT, _BY_RUN, _WINDOWS, _STAMPS, _HOSTS, _SHARDS = (
    "settings", "by instrument", "by run", "windows", "stamps", "hosts", "shards")
_SETTING_GROUP = "strategy, interval, threshold"
_ADDED = ("sum(rows)::BIGINT AS rows, sum(trades)::BIGINT AS trades, sum(wins)::BIGINT AS wins, "
          f"sum(losses)::BIGINT AS losses, {_nearest('sum(roi)')} AS roi_sum, "
          f"{_nearest('sum(dd)')} AS dd_sum")
_ROW_TABLES: dict[str, str] = {
    _SETTINGS: f"SELECT {_KEY}, {_ADDED} FROM cells WHERE g = {_G_INSTRUMENT} GROUP BY {_SETTING_GROUP}",
    _BY_INSTRUMENT: f"SELECT inst_id AS inst, {_KEY}, {_ADDED} FROM cells WHERE g = {_G_INSTRUMENT} "
                    f"GROUP BY inst_id, {_SETTING_GROUP}",
    _BY_RUN: f"SELECT run_no, {_KEY}, {_ADDED} FROM cells WHERE g = {_G_SHARD} "
             f"GROUP BY run_no, {_SETTING_GROUP}",
    _WINDOWS: f"SELECT run_no, bars, {_KEY}, sum(rows)::BIGINT AS rows FROM cells WHERE g = {_G_SHARD} "
              f"GROUP BY run_no, bars, {_SETTING_GROUP}",
    _STAMPS: f"SELECT DISTINCT run_no, run_at FROM cells WHERE g = {_G_SHARD}",
    _HOSTS: f"SELECT DISTINCT host FROM cells WHERE g = {_G_SHARD}",
    _SHARDS: f"SELECT DISTINCT run_at, host, source FROM cells WHERE g = {_G_SHARD}",
}


def _row_groups(con: "duckdb.DuckDBPyConnection") -> dict[str, pd.DataFrame]:
    """The sums of sel_rows per setting, per instrument and setting, per run
    and setting (and per run, setting and window, for the new bars), the
    stamps of each run, the hosts and the shards: one pass over the rows
    into the exact sums per instrument and setting and per shard, setting
    and window (a shard's rows have few windows), added up from there."""
    con.execute(f"""
        CREATE OR REPLACE TEMP TABLE cells AS
        SELECT GROUPING({', '.join(_ROW_BY)}) AS g, inst_id::VARCHAR AS inst_id, run_no,
               run_at::VARCHAR AS run_at, host::VARCHAR AS host, source::VARCHAR AS source,
               candles AS bars, strategy, interval, threshold,
               count(*) AS rows, sum(trades) AS trades, sum(wins) AS wins, sum(losses) AS losses,
               {_units('realized_roi_pct')} AS roi, {_units('max_drawdown_pct')} AS dd
        FROM sel_rows GROUP BY GROUPING SETS (
          (inst_id, {_SETTING_GROUP}), (run_no, run_at, host, source, candles, {_SETTING_GROUP}))""")
    found: dict[str, pd.DataFrame] = {name: _fetch(con, sql) for name, sql in _ROW_TABLES.items()}
    con.execute("DROP TABLE cells")
    return found


def _settings(con: "duckdb.DuckDBPyConnection", sums: pd.DataFrame) -> pd.DataFrame:
    """model.SETTING_COLUMNS in key order, from the per-setting sums and a
    pass for the median and for whether a setting's rows equal those of the
    next lower threshold."""
    # The median as pandas takes it: the mean of the two middle values.
    # The hash sum tells whether a setting's rows (instrument, run, ROI and
    # trades) are the same as those of the next lower threshold.
    table = _fetch(con, f"""
        WITH s AS (
          SELECT {_KEY}, count(*) AS n,
                 count_if(realized_roi_pct > 0) AS positive, count_if(trades > 0) AS traded,
                 sum(candles)::BIGINT AS candles,
                 quantile_disc(realized_roi_pct, 0.5) AS low_middle,
                 -quantile_disc(-realized_roi_pct, 0.5) AS high_middle,
                 sum(hash(run_no, inst_id::VARCHAR, CASE WHEN realized_roi_pct = 0 THEN 0.0
                          ELSE realized_roi_pct END, trades)::HUGEINT)::VARCHAR AS fingerprint
          FROM sel_rows GROUP BY {_SETTING_GROUP})
        SELECT *, coalesce(fingerprint = lag(fingerprint) OVER w AND n = lag(n) OVER w, false)
                  AS same
        FROM s WINDOW w AS (PARTITION BY strategy, interval ORDER BY threshold)""")
    if table.empty:
        return pd.DataFrame({c: pd.Series(dtype=object if c in ("strategy", "interval") else
                                          bool if c == "same" else float)
                             for c in model.SETTING_COLUMNS})
    table = table.merge(sums, on=model.SETTING, how="left")
    table["median"] = (table["low_middle"] + table["high_middle"]) / 2
    table = table.iloc[model.key_order(table)].reset_index(drop=True)
    table["same"] = table["same"].astype(bool)
    for name in ("rows", "trades", "wins", "losses", "positive", "traded", "candles"):
        table[name] = table[name].astype(np.int64)
    return table[model.SETTING_COLUMNS]


def _setting_numbers(table: pd.DataFrame, column: dict) -> np.ndarray:
    return np.array([column.get((s, i, t), -1) for s, i, t in
                     zip(table["strategy"], table["interval"], table["threshold"])], dtype=np.int64)


def _cells(table: pd.DataFrame, column: dict) -> pd.DataFrame:
    """model.CELL_COLUMNS of grouped sums; the unit as grouped."""
    table = table.copy()
    table["setting"] = _setting_numbers(table, column)
    for name in ("rows", "trades", "wins", "losses"):
        table[name] = table[name].astype(np.int64)
    return table[model.CELL_COLUMNS]


def _sorted(cells: pd.DataFrame) -> pd.DataFrame:
    return cells.sort_values(["unit", "setting"], kind="stable").reset_index(drop=True)


def _latest(con: "duckdb.DuckDBPyConnection", groups: dict[str, pd.DataFrame], runs: int
            ) -> list[int | None]:
    """The newest data each run had: its latest stamp of a row, in
    milliseconds. Registers `cutoffs`: per run, the time from which a
    trade entered in its own period (the latest stamp of the run before)."""
    latest: list[int | None] = [None] * runs
    for number, stamp in zip(groups[_STAMPS]["run_no"], groups[_STAMPS]["run_at"]):
        instant = records.run_instant(stamp)
        assert instant is not None  # the reader refuses other stamps
        ms = int(instant.timestamp() * 1000)
        number = int(number)
        latest[number] = ms if latest[number] is None else max(latest[number], ms)
    never = np.iinfo(np.int64).min
    con.register("cutoffs", pd.DataFrame({
        "run_no": np.arange(runs, dtype=np.int64),
        "cutoff": np.array([never] + [never if t is None else t for t in latest[:-1]],
                           dtype=np.int64)}))
    return latest


def _fresh(groups: dict[str, pd.DataFrame], latest: list[int | None], trades: pd.DataFrame,
           column: dict) -> pd.DataFrame:
    """model.FRESH_COLUMNS: per run and setting, the trades new in the run
    (`trades`: unit, key, roi_sum, trades, squares), net of the cost, and
    the new bars of its rows."""
    runs = len(latest)
    trades = trades.copy()
    trades["setting"] = _setting_numbers(trades, column)
    trades = trades[trades["setting"] >= 0]
    trades["sq_sum"] = [float(int(v)) / model.SQUARE_GRID**2 for v in trades["squares"]]
    has_new = np.bincount(trades["unit"].to_numpy(np.int64), minlength=runs) > 0
    windows = groups[_WINDOWS].rename(columns={"run_no": "unit"}).astype({"unit": np.int64})
    windows["setting"] = _setting_numbers(windows, column)
    minutes = windows["interval"].map(records.bar_minutes).to_numpy(np.int64)
    window = windows["bars"].to_numpy(np.int64) * minutes * 60000
    each = model.fresh_bar_ms(window, windows["unit"].to_numpy(np.int64), latest, has_new)
    windows["bar_ms"] = each * windows["rows"].to_numpy(np.int64)
    bars = windows.groupby(["unit", "setting"], as_index=False)["bar_ms"].sum()
    table = bars.merge(trades[["unit", "setting", "roi_sum", "trades", "sq_sum"]],
                       on=["unit", "setting"], how="outer")
    table = table.fillna({"roi_sum": 0.0, "trades": 0, "sq_sum": 0.0, "bar_ms": 0})
    table = table.astype({"unit": np.int64, "setting": np.int64, "trades": np.int64,
                          "bar_ms": np.int64, "roi_sum": np.float64, "sq_sum": np.float64})
    return _sorted(table[model.FRESH_COLUMNS])


def _overview(con: "duckdb.DuckDBPyConnection", groups: dict[str, pd.DataFrame], chosen: list,
              all_runs: list, counted: Counted, combinations: int, trades: int) -> model.Overview:
    failed_shards = con.execute("SELECT DISTINCT run_at::VARCHAR, host::VARCHAR, source::VARCHAR "
                                "FROM chosen_failures").fetchall()
    failed_instruments = [i for (i,) in con.execute("SELECT DISTINCT inst_id::VARCHAR "
                                                     "FROM chosen_failures").fetchall()]
    failed = int(_one(con, "SELECT count(*) FROM chosen_failures"))
    found = groups[_SHARDS]
    shards: set[tuple] = set(zip(found["run_at"], found["host"], found["source"]))
    shards |= set(failed_shards)
    hosts = set(groups[_HOSTS]["host"]) | {host for _, host, _ in failed_shards}
    instruments = set(groups[_BY_INSTRUMENT]["inst"]) | set(failed_instruments)
    return model.Overview(
        runs=list(chosen), all_runs=list(all_runs),
        hosts=len(hosts), shards=len(shards),
        instruments=len(instruments), combinations=combinations,
        rows=int(groups[_SETTINGS]["rows"].sum()), duplicates=counted.duplicates,
        repeats=list(counted.repeats), failed=failed, failed_instruments=len(failed_instruments),
        trades=trades, files=counted.files, empty_files=list(counted.empty_files))


def _failures(con: "duckdb.DuckDBPyConnection", examples: int = 3) -> list[model.FailureGroup]:
    """Failed downloads grouped by error text, most frequent first: how
    many, how many instruments, which bar sizes, and the first few
    ("INSTRUMENT BAR at RUN_STAMP")."""
    groups = con.execute(f"""
        SELECT CASE WHEN error = '' THEN ? ELSE error END AS text, count(*),
               count(DISTINCT inst_id), list(DISTINCT interval::VARCHAR),
               list(inst_id::VARCHAR || ' ' || interval::VARCHAR || ' at ' || run_at::VARCHAR
                    ORDER BY ord)[1:{examples}]
        FROM chosen_failures GROUP BY text""", [model.NO_TEXT]).fetchall()
    out = [model.FailureGroup(text, count, instruments, sorted(bars, key=records.bar_order),
                              list(shown))
           for text, count, instruments, bars, shown in groups]
    out.sort(key=lambda g: (-g.count, g.text))
    return out


def weighted_percentile(values: np.ndarray, weights: np.ndarray, percents: list[float]) -> list[float]:
    """np.percentile (linear) of the sample in which each of `values`
    occurs `weights` times, without making that sample."""
    order = np.argsort(values, kind="stable")
    values, cumulative = values[order], np.cumsum(weights[order])
    total = cumulative[-1]
    out = []
    for percent in percents:
        position = (total - 1) * (percent / 100)
        below = np.floor(position)
        gamma = position - below
        low = values[np.searchsorted(cumulative, below + 1)]
        high = values[np.searchsorted(cumulative, min(below + 2, total))]
        # numpy's interpolation, operation for operation.
        difference = high - low
        out.append(high - difference * (1 - gamma) if gamma >= 0.5 else low + difference * gamma)
    return out


def _edges(values: np.ndarray, weights: np.ndarray, width: float | None = None,
           bins: int | None = None) -> np.ndarray:
    """Histogram edges over the bulk of the counted values (0.5th to 99.5th
    percentile); values beyond are counted in the outer bins."""
    low, high = weighted_percentile(values, weights, [0.5, 99.5])
    return model.edges_between(low, high, width=width, bins=bins)


def _bins(values: np.ndarray, edges: np.ndarray) -> np.ndarray:
    """The bin of each value as np.histogramdd puts it, values clipped."""
    clipped = np.clip(values, edges[0], edges[-1])
    index = np.searchsorted(edges, clipped, side="right")
    index[clipped == edges[-1]] -= 1
    return index - 1


def _histogram(values: np.ndarray, weights: np.ndarray, edges: np.ndarray) -> list[int]:
    counts = np.histogram(np.clip(values, edges[0], edges[-1]), edges, weights=weights)[0]
    return [int(c) for c in counts]


# The groupings of the first pass over sel_trades: counts by value.
_TRADE_BY = ["strategy", "interval", "exit_reason", "realized_roi_pct", "hold_bars", "mfe_roi_pct",
             "mae_roi_pct"]
_EXITS = _grouping(_TRADE_BY, "interval", "exit_reason")
_ROI = _grouping(_TRADE_BY, "strategy", "realized_roi_pct")
_HELD = _grouping(_TRADE_BY, "strategy", "interval", "hold_bars")
_MFE = _grouping(_TRADE_BY, "mfe_roi_pct")
_MAE = _grouping(_TRADE_BY, "mae_roi_pct")
# And of the second: MFE against MAE in bins, and the sums per run, setting,
# end of window or not and new in the run or not.
_SUM_BY = ["mfe_bin", "mae_bin", "run_no", "strategy", "interval", "threshold", "ended", "fresh"]
_G_BINS = _grouping(_SUM_BY, "mfe_bin", "mae_bin")
_G_SUMS = _grouping(_SUM_BY, "run_no", "strategy", "interval", "threshold", "ended", "fresh")


def _largest(con: "duckdb.DuckDBPyConnection", column: dict, settings: int) -> pd.DataFrame:
    """model.LARGEST_COLUMNS, a line per setting (an empty id where a
    setting has no trade): what tells a setting that stands on one trade."""
    table = _fetch(con, f"""
        SELECT {_KEY},
               first(inst_id::VARCHAR ORDER BY realized_roi_pct DESC, inst_id) AS inst_id,
               max(realized_roi_pct) AS roi,
               {_nearest(_units('greatest(realized_roi_pct, 0.0)'))} AS gains
        FROM sel_trades GROUP BY {_SETTING_GROUP}""")
    largest = pd.DataFrame({"inst_id": [""] * settings, "roi": np.zeros(settings),
                            "gains": np.zeros(settings)})
    at = _setting_numbers(table, column) if len(table) else np.zeros(0, np.int64)
    known = at >= 0
    for name in model.LARGEST_COLUMNS:
        largest.loc[at[known], name] = table[name].to_numpy()[known]
    return largest


def _trade_facts(con: "duckdb.DuckDBPyConnection", column: dict
                 ) -> tuple[model.TradeFacts | None, pd.DataFrame, pd.DataFrame, int]:
    """Two passes over sel_trades: their binned distributions (None when
    there is none); model.WINDOW_END_COLUMNS per setting, the trades closed
    at the end of the window, net of their costs; per run and setting, those new
    in the run (after its cutoff) and their sums; and how many there are."""
    table = _fetch(con, f"""
        SELECT GROUPING({', '.join(_TRADE_BY)}) AS g, strategy::VARCHAR AS strategy,
               interval::VARCHAR AS interval, exit_reason::VARCHAR AS exit_reason,
               realized_roi_pct AS roi, hold_bars, mfe_roi_pct AS mfe, mae_roi_pct AS mae,
               count(*) AS n
        FROM sel_trades GROUP BY GROUPING SETS (
          (interval, exit_reason), (strategy, realized_roi_pct), (strategy, interval, hold_bars),
          (mfe_roi_pct), (mae_roi_pct))""")
    part = {g: table[table["g"] == g].reset_index(drop=True) for g in (_EXITS, _ROI, _HELD, _MFE, _MAE)}
    total = int(part[_MFE]["n"].sum())
    window_end = pd.DataFrame({"trades": np.zeros(len(column), np.int64),
                               "roi_sum": np.zeros(len(column))})
    if not total:
        con.unregister("cutoffs")
        return None, window_end, pd.DataFrame(columns=["unit", *model.SETTING, "roi_sum", "trades",
                                                       "squares"]), 0

    exits = part[_EXITS]
    grid = exits.pivot(index="interval", columns="exit_reason", values="n").fillna(0).astype(np.int64)
    grid = grid.reindex(index=sorted(grid.index, key=records.bar_order),
                        columns=[r for r in records.EXIT_REASONS if r in grid.columns])
    grid.index.name, grid.columns.name = "interval", "exit_reason"

    roi = part[_ROI]
    edges = _edges(roi["roi"].to_numpy(np.float64), roi["n"].to_numpy(np.float64), width=1.0)
    held = part[_HELD]
    minutes = held["interval"].map(records.bar_minutes).astype(float).to_numpy()
    hours = held["hold_bars"].to_numpy(np.float64) * minutes / 60
    hold_edges = _edges(hours, held["n"].to_numpy(np.float64), bins=40)
    roi_counts, hold_counts = {}, {}
    for strategy in sorted(roi["strategy"].unique()):
        mine = (roi["strategy"] == strategy).to_numpy()
        roi_counts[strategy] = _histogram(roi["roi"].to_numpy(np.float64)[mine],
                                          roi["n"].to_numpy()[mine], edges)
        mine = (held["strategy"] == strategy).to_numpy()
        hold_counts[strategy] = _histogram(hours[mine], held["n"].to_numpy()[mine], hold_edges)

    mfe = (part[_MFE]["mfe"].to_numpy(np.float64), part[_MFE]["n"].to_numpy(np.float64))
    mae = (part[_MAE]["mae"].to_numpy(np.float64), part[_MAE]["n"].to_numpy(np.float64))
    mfe_edges, mae_edges = _edges(*mfe, bins=40), _edges(*mae, bins=40)
    con.register("mfe_bins", pd.DataFrame({"v": mfe[0], "b": _bins(mfe[0], mfe_edges)}))
    con.register("mae_bins", pd.DataFrame({"v": mae[0], "b": _bins(mae[0], mae_edges)}))
    net = "(realized_roi_pct - cost)"
    square = f"CAST(floor({net} * {model.SQUARE_GRID}.0) AS HUGEINT)"
    con.execute(f"""
        CREATE OR REPLACE TEMP TABLE trade_cells AS
        SELECT GROUPING({', '.join(_SUM_BY)}) AS g, mfe_bin, mae_bin, run_no, strategy, interval,
               threshold, ended, fresh, count(*) AS n, sum(units) AS units, sum(squared) AS squared
        FROM (SELECT f.b AS mfe_bin, a.b AS mae_bin, run_no, strategy, interval, threshold,
                     exit_reason = $reason AS ended, entry_time >= cutoff AS fresh,
                     CAST({net} * pow(2.0, 72) AS HUGEINT) AS units, {square} * {square} AS squared
              FROM sel_trades t JOIN cutoffs USING (run_no)
              JOIN mfe_bins f ON f.v = t.mfe_roi_pct JOIN mae_bins a ON a.v = t.mae_roi_pct)
        GROUP BY GROUPING SETS ((mfe_bin, mae_bin),
                                (run_no, strategy, interval, threshold, ended, fresh))""",
                {"reason": costs.WINDOW_END})
    for name in ("cutoffs", "mfe_bins", "mae_bins"):
        con.unregister(name)
    counts = np.zeros((len(mae_edges) - 1, len(mfe_edges) - 1), dtype=np.int64)
    for row, col, n in con.execute(f"SELECT mae_bin, mfe_bin, n FROM trade_cells "
                                   f"WHERE g = {_G_BINS}").fetchall():
        counts[row, col] += n
    facts = model.TradeFacts(total, grid, edges.tolist(), roi_counts, hold_edges.tolist(), hold_counts,
                             mfe_edges.tolist(), mae_edges.tolist(), counts.tolist())

    ended = _fetch(con, f"""
        SELECT {_KEY}, sum(n)::BIGINT AS n, {_nearest('sum(units)')} AS roi_sum FROM trade_cells
        WHERE g = {_G_SUMS} AND ended GROUP BY {_SETTING_GROUP}""")
    setting = _setting_numbers(ended, column) if len(ended) else np.zeros(0, np.int64)
    known = setting >= 0
    window_end.loc[setting[known], "trades"] = ended["n"].to_numpy(np.int64)[known]
    window_end.loc[setting[known], "roi_sum"] = ended["roi_sum"].to_numpy(np.float64)[known]
    new = _fetch(con, f"""
        SELECT run_no AS unit, {_KEY}, {_nearest('sum(units)')} AS roi_sum, sum(n)::BIGINT AS trades,
               sum(squared)::VARCHAR AS squares FROM trade_cells
        WHERE g = {_G_SUMS} AND fresh GROUP BY run_no, {_SETTING_GROUP}""")
    con.execute("DROP TABLE trade_cells")
    return facts, window_end, new, total
