"""Fills the report's model (model.Aggregates) from a history store: DuckDB
does the work on the Parquet files, streaming, and only the aggregates (per
setting, per instrument and setting, per run and setting, binned trades)
reach pandas.

Sums of ROI and drawdown are exact: each value is a whole multiple of 2**-72
in 128-bit fixed point (ingest refuses values for which that is not so), the
sum of those integers is exact, and Python rounds it once to the nearest
double, as math.fsum does for the report over files. Costs keep this
exact: a trade's ROI net of costs is a multiple of 2**-72 as well, and a
row's net ROI is rounded once, as the report over files rounds it.
"""

import datetime

import duckdb
import numpy as np
import pandas as pd

from . import costs, model, records, runs, store

SCALE = 2**72
# The smallest cost a trade that is a multiple of 2**-72 (see ingest) stays
# one after.
EXACT_LOW = 2.0**-20
_FIXED = "CAST({} * pow(2.0, 72) AS HUGEINT)"
SETTING = ["strategy", "interval", "threshold"]


class HistoryError(Exception):
    """A store or span that holds nothing to report."""


def connect_span(directory: str, since: datetime.date | None = None, until: datetime.date | None = None,
                 con: duckdb.DuckDBPyConnection | None = None
                 ) -> tuple[duckdb.DuckDBPyConnection, dict[str, list[str]]]:
    """A connection with the views `results` and `trades` over the store's
    files of run dates since..until (inclusive); (connection, files read)."""
    directory = store.check_directory(directory)
    # One reading of the manifest: the tables and the index of one commit.
    listed = store.existing(directory)
    files = {t: store.partitions(directory, t, since, until, listed) for t in (*store.TABLES, store.STAMPS)}
    if not files[store.RESULTS]:
        span = _span_text(since, until)
        raise HistoryError(f"no result line in the store {directory}{span}")
    con = con or store.connect()
    _attach(con, directory, files)
    return con, files


def _attach(con: duckdb.DuckDBPyConnection, directory: str, files: dict[str, list[str]]) -> None:
    sources = {}
    for table in store.TABLES:
        # The schema file keeps the list from being empty when no trade is stored.
        paths = files[table] + [store.schema_path(directory, table)]
        con.read_parquet(paths, hive_partitioning=True).to_view(f"stored_{table}", replace=True)
        sources[table] = f"stored_{table}"
    try:
        con.execute(store.typed_views(sources))
    except duckdb.BinderException as e:
        first = str(e).splitlines()[0]
        raise store.StoreError(f"{directory}: not a store of this version ({first}); rebuild it "
                               "by ingesting the JSON lines into a new store") from None


def _span_text(since: datetime.date | None, until: datetime.date | None) -> str:
    if since and until:
        return f" with run dates from {since} to {until}"
    if since:
        return f" with run dates from {since}"
    if until:
        return f" with run dates up to {until}"
    return ""


def choose(con: duckdb.DuckDBPyConnection, directory: str, files: dict[str, list[str]],
           span: tuple[datetime.date | None, datetime.date | None], which: str,
           gap: datetime.timedelta, cost: float = 0.0, closed_only: bool = False
           ) -> tuple[list, list, dict, int]:
    """Tells the runs apart as the report over files does (a batch run's
    folder, else stamps within `gap`) and narrows the views to the chosen
    runs' run dates; sel_trades holds the chosen trades (with
    `closed_only`, those not closed at the end of the window) and sel_rows
    the rows, recomputed from them when costs or `closed_only` ask for it.
    Returns (chosen labels, all labels, files read, number
    of JSON-lines files the lines came from)."""
    since, until = span
    index = files[store.STAMPS]
    if not index:
        raise store.StoreError(f"{directory}: not a store of this version (no index of run stamps); "
                               "rebuild it by ingesting the JSON lines into a new store")
    con.read_parquet(index, hive_partitioning=True).to_view("stored_stamps", replace=True)
    found = {table: con.execute("SELECT DISTINCT run_id, run_at, source FROM stored_stamps "
                                "WHERE tbl = ?", [table]).fetchall()
             for table in store.TABLES}
    sources = {source for lines in found.values() for _, _, source in lines}
    pairs = {table: sorted({(run_id, stamp) for run_id, stamp, _ in lines}, key=str)
             for table, lines in found.items()}
    folders = sorted({run_id for lines in pairs.values() for run_id, _ in lines if run_id is not None})
    frames = []
    for table in store.TABLES:
        codes = [folders.index(run_id) if run_id is not None else -1 for run_id, _ in pairs[table]]
        frames.append(pd.DataFrame({
            "source": pd.Categorical.from_codes(codes, [f"folder {n}" for n in range(len(folders))]),
            "run_at": pd.Series([stamp for _, stamp in pairs[table]], dtype=object)}))
    result_runs, trade_runs, mapping, labels = runs.assign_runs(folders, frames[0], frames[1], gap,
                                                                _clashes(con))
    chosen = runs.choose_runs(which, labels, mapping, set(result_runs.dropna()))
    order = {label: number for number, label in enumerate(chosen)}
    picked = {}
    for table, assigned in zip(store.TABLES, (result_runs, trade_runs)):
        for (run_id, stamp), label in zip(pairs[table], assigned):
            if label in order:
                picked[(run_id, stamp)] = label
    table = pd.DataFrame({"run_id": pd.Series([k[0] for k in picked], dtype=object),
                          "run_at": pd.Series([k[1] for k in picked], dtype=object),
                          "run": pd.Series(list(picked.values()), dtype=object),
                          "run_no": [order[label] for label in picked.values()]})
    con.register("chosen_runs", table)
    if len(chosen) < len(labels):
        # Read only the days the chosen runs were written on.
        days = {_run_date(stamp) for _, stamp in picked}
        files = {t: [f for f in paths if _day_of(f) in days] for t, paths in files.items()}
        _attach(con, directory, files)
    match = "ON c.run_at = {0}.run_at AND c.run_id IS NOT DISTINCT FROM {0}.run_id"
    con.execute("CREATE OR REPLACE TEMP VIEW picked AS "
                f"SELECT r.*, c.run, c.run_no FROM results r JOIN chosen_runs c {match.format('r')}")
    con.execute("CREATE OR REPLACE TEMP VIEW sel_failures AS SELECT * FROM picked "
                "WHERE strategy = '' OR error <> ''")
    con.execute("CREATE OR REPLACE TEMP VIEW all_trades AS SELECT t.*, c.run, c.run_no "
                f"FROM trades t JOIN chosen_runs c {match.format('t')} WHERE NOT t.repeat")
    kept = f"WHERE exit_reason <> '{costs.WINDOW_END}'" if closed_only else ""
    con.execute(f"CREATE OR REPLACE TEMP VIEW sel_trades AS SELECT * FROM all_trades {kept}")
    con.execute("CREATE OR REPLACE TEMP VIEW sel_rows AS SELECT * FROM picked "
                "WHERE strategy <> '' AND error = '' AND NOT repeat")
    if cost or closed_only:
        _net_of(con, cost, closed_only)
    return chosen, labels, files, len(sources - {None})


def _clashes(con: duckdb.DuckDBPyConnection) -> runs.Clashes:
    """As runs.sharing_keys, over the stored combination rows of loose files."""
    def clashes(chains: list[list[str]]) -> set[frozenset[str]]:
        if not chains:
            return set()
        table = pd.DataFrame({"run_at": pd.Series([s for c in chains for s in c], dtype=object),
                              "chain": [n for n, c in enumerate(chains) for _ in c]})
        con.register("loose_chains", table)
        try:
            setting = ", ".join(f"r.{k}" for k in runs.SETTING_KEY)
            same = " AND ".join(f"a.{k} = b.{k}" for k in runs.SETTING_KEY)
            found = con.execute(f"""
                WITH k AS (SELECT DISTINCT r.run_at, c.chain, {setting}
                           FROM results r JOIN loose_chains c ON r.run_at = c.run_at
                           WHERE r.run_id IS NULL AND r.strategy <> '' AND r.error = '')
                SELECT DISTINCT a.run_at, b.run_at FROM k a JOIN k b
                  ON a.chain = b.chain AND {same} AND a.run_at < b.run_at""").fetchall()
        finally:
            con.unregister("loose_chains")
        return {frozenset(pair) for pair in found}
    return clashes


_ROW = "run_at, host, inst_id, interval, strategy, threshold"


# The double nearest to an exact sum of 2**-72 units (a HUGEINT below 2**103):
# its two halves are exact doubles, and one IEEE addition rounds their sum
# correctly.
_ROUNDED = ("((sum({0}) >> 50)::DOUBLE * pow(2.0, 50) + (sum({0}) & {1}::HUGEINT)::DOUBLE) "
            "/ pow(2.0, 72)").replace("{1}", str(2**50 - 1))


def _net_of(con: duckdb.DuckDBPyConnection, cost: float, closed_only: bool) -> None:
    """Makes sel_rows net of `cost` points a trade and, with `closed_only`,
    of sel_trades alone, as costs.net_rows does: ROI, wins and drawdown
    (and with `closed_only` the trades) recomputed from each row's trades
    (in the order they entered, which is the order they closed). Raises
    costs.CostError when a row's trades are not all stored, or for a cost
    too small to sum exactly."""
    if cost and cost < EXACT_LOW:
        raise costs.CostError(f"costs of {cost!r} ROI points a trade are too small to take off "
                              "exactly over the store; give at least 0.00001 basis points")
    con.execute(f"""
        CREATE OR REPLACE TEMP TABLE net AS
        WITH t AS (
          SELECT {_ROW}, entry_index, entry_time, realized_roi_pct - $cost AS net,
                 sum(realized_roi_pct - $cost) OVER w AS equity
          FROM sel_trades
          WINDOW w AS (PARTITION BY {_ROW} ORDER BY entry_index, entry_time ROWS UNBOUNDED PRECEDING)),
        p AS (
          SELECT *, max(equity) OVER (PARTITION BY {_ROW} ORDER BY entry_index, entry_time
                                      ROWS UNBOUNDED PRECEDING) AS peak
          FROM t)
        SELECT {_ROW}, count(*) AS found, {_ROUNDED.format(_FIXED.format('net'))} AS roi,
               count_if(net > 0) AS wins,
               max(CASE WHEN peak > 0 THEN peak - equity ELSE 0.0 END) AS dd
        FROM p GROUP BY ALL""", {"cost": cost})
    missing = store.one(con, f"""
        WITH a AS (SELECT {_ROW}, count(*) AS found FROM all_trades GROUP BY ALL)
        SELECT count_if(coalesce(a.found, 0) <> r.trades)
        FROM picked r LEFT JOIN a USING ({_ROW})
        WHERE r.strategy <> '' AND r.error = '' AND NOT r.repeat""")
    if missing:
        why = "--closed-only leaves some out" if closed_only and not cost else \
            "costs are taken off each trade"
        raise costs.CostError(f"{missing:,} result rows do not have their trades in the store; "
                              f"{why}, so ingest the trade files of every run covered")
    con.execute(f"""
        CREATE OR REPLACE TEMP VIEW sel_rows AS
        SELECT r.* REPLACE (coalesce(n.roi, 0.0) AS realized_roi_pct, coalesce(n.wins, 0) AS wins,
                            coalesce(n.found, 0)::BIGINT AS trades,
                            coalesce(n.found, 0) - coalesce(n.wins, 0) AS losses,
                            coalesce(n.dd, 0.0) AS max_drawdown_pct)
        FROM picked r LEFT JOIN net n USING ({_ROW})
        WHERE r.strategy <> '' AND r.error = '' AND NOT r.repeat""")


def _run_date(stamp: str) -> datetime.date:
    instant = records.run_instant(stamp)
    assert instant is not None  # ingest refuses other stamps
    return instant.astimezone(datetime.UTC).date()


def _day_of(path: str) -> datetime.date:
    folder = path.split("/")[-2]
    return datetime.date.fromisoformat(folder[len("run_date="):])


def _fetch(con: duckdb.DuckDBPyConnection, sql: str, params: list | dict | None = None) -> pd.DataFrame:
    cursor = con.execute(sql, params or [])
    names = [d[0] for d in cursor.description]
    return pd.DataFrame.from_records(cursor.fetchall(), columns=names)


_SUMS = (f"count(*) AS rows, sum(trades)::BIGINT AS trades, sum(wins)::BIGINT AS wins, "
         f"sum(losses)::BIGINT AS losses, "
         f"sum({_FIXED.format('realized_roi_pct')})::VARCHAR AS roi_sum, "
         f"sum({_FIXED.format('max_drawdown_pct')})::VARCHAR AS dd_sum")
_KEY = "strategy, interval::VARCHAR AS interval, threshold"


def aggregate(directory: str, since: datetime.date | None = None, until: datetime.date | None = None,
              which: str = "all", gap: datetime.timedelta = runs.DEFAULT_GAP, cost: float = 0.0,
              con: duckdb.DuckDBPyConnection | None = None, closed_only: bool = False
              ) -> model.Aggregates:
    """The model of the chosen runs of the store, net of `cost` points a
    trade; with `closed_only`, without the trades closed at the end of the
    window."""
    con, files = connect_span(directory, since, until, con)
    if closed_only and not _any_trade(con):
        raise costs.CostError(costs.NEED_TRADES_CLOSED)
    chosen, labels, files, sources = choose(con, directory, files, (since, until), which, gap, cost,
                                            closed_only)
    overview = _overview(con, chosen, labels, sources)
    if cost and not overview.trades:
        raise costs.CostError(costs.NEED_TRADES)
    settings = _settings(con)
    column = {k: n for n, k in enumerate(settings[model.SETTING].itertuples(index=False))}
    by_instrument = _cells(con, "inst_id", column)
    instruments = sorted(by_instrument["unit"].unique())
    by_instrument["unit"] = pd.Index(instruments).get_indexer(by_instrument["unit"])
    by_run = _cells(con, "run_no", column)
    return model.Aggregates(
        overview=overview, settings=settings, instruments=instruments,
        by_instrument=_sorted(by_instrument), runs=list(chosen), by_run=_sorted(by_run),
        fresh=_fresh(con, chosen, column, cost) if overview.trades else None,
        window_end=_window_end(con, column, cost) if overview.trades else None,
        failures=_failures(con), trades=_trade_facts(con))


def _any_trade(con: duckdb.DuckDBPyConnection) -> bool:
    return bool(con.execute("SELECT 1 FROM trades LIMIT 1").fetchall())


def _window_end(con: duckdb.DuckDBPyConnection, column: dict, cost: float) -> pd.DataFrame:
    """model.WINDOW_END_COLUMNS per setting: the trades closed at the end of
    the window, net of `cost`."""
    table = _with_exact(_fetch(con, f"""
        SELECT {_KEY}, count(*) AS trades,
               sum({_FIXED.format('(realized_roi_pct - $cost)')})::VARCHAR AS roi_sum
        FROM sel_trades WHERE exit_reason = $reason GROUP BY ALL""",
                               {"cost": cost, "reason": costs.WINDOW_END}))
    out = pd.DataFrame({"trades": np.zeros(len(column), np.int64),
                        "roi_sum": np.zeros(len(column))})
    setting = _setting_numbers(table, column) if len(table) else np.zeros(0, np.int64)
    known = setting >= 0
    out.loc[setting[known], "trades"] = table["trades"].to_numpy(np.int64)[known]
    out.loc[setting[known], "roi_sum"] = table["roi_sum"].to_numpy(np.float64)[known]
    return out


def _settings(con: duckdb.DuckDBPyConnection) -> pd.DataFrame:
    """model.SETTING_COLUMNS over sel_rows, in key order."""
    # The median as pandas takes it: the mean of the two middle values.
    # The hash sum tells whether a setting's rows (instrument, run, ROI and
    # trades) are the same as those of the next lower threshold.
    table = _fetch(con, f"""
        WITH s AS (
          SELECT {_KEY}, {_SUMS},
                 count_if(realized_roi_pct > 0) AS positive, count_if(trades > 0) AS traded,
                 sum(candles)::BIGINT AS candles,
                 quantile_disc(realized_roi_pct, 0.5) AS low_middle,
                 -quantile_disc(-realized_roi_pct, 0.5) AS high_middle,
                 sum(hash(run_no, inst_id, CASE WHEN realized_roi_pct = 0 THEN 0.0
                          ELSE realized_roi_pct END, trades)::HUGEINT)::VARCHAR AS fingerprint
          FROM sel_rows GROUP BY strategy, interval, threshold)
        SELECT *, coalesce(fingerprint = lag(fingerprint) OVER w AND rows = lag(rows) OVER w, false)
                  AS same
        FROM s WINDOW w AS (PARTITION BY strategy, interval ORDER BY threshold)""")
    table = _with_exact(table)
    table["median"] = (table["low_middle"] + table["high_middle"]) / 2
    table = table.iloc[model.key_order(table)].reset_index(drop=True)
    table["same"] = table["same"].astype(bool)
    return table[model.SETTING_COLUMNS]


def _cells(con: duckdb.DuckDBPyConnection, unit: str, column: dict) -> pd.DataFrame:
    """model.CELL_COLUMNS per `unit` and setting; the unit as stored."""
    table = _with_exact(_fetch(con, f"SELECT {unit} AS unit, {_KEY}, {_SUMS} FROM sel_rows "
                                    f"GROUP BY {unit}, strategy, interval, threshold"))
    table["setting"] = _setting_numbers(table, column)
    return table[model.CELL_COLUMNS]


def _setting_numbers(table: pd.DataFrame, column: dict) -> np.ndarray:
    return np.array([column.get((s, i, t), -1) for s, i, t in
                     zip(table["strategy"], table["interval"], table["threshold"])], dtype=np.int64)


def _sorted(cells: pd.DataFrame) -> pd.DataFrame:
    return cells.sort_values(["unit", "setting"], kind="stable").reset_index(drop=True)


def _with_exact(frame: pd.DataFrame) -> pd.DataFrame:
    """Exact sums (text of ints in 2**-72 units) as the nearest doubles:
    int to float rounds correctly, and dividing by a power of two is exact."""
    for name in ("roi_sum", "dd_sum"):
        if name in frame:
            frame[name] = np.array([float(int(v)) / SCALE for v in frame[name]], dtype=np.float64)
    return frame


def _fresh(con: duckdb.DuckDBPyConnection, chosen: list, column: dict, cost: float) -> pd.DataFrame:
    """model.FRESH_COLUMNS: per run and setting, the trades new in the run,
    net of `cost`, and the new bars of its rows."""
    latest: list[int | None] = [None] * len(chosen)
    for number, stamp in con.execute("SELECT DISTINCT run_no, run_at FROM sel_rows").fetchall():
        instant = records.run_instant(stamp)
        assert instant is not None  # ingest refuses other stamps
        ms = int(instant.timestamp() * 1000)
        latest[number] = ms if latest[number] is None else max(latest[number], ms)
    never = np.iinfo(np.int64).min
    con.register("cutoffs", pd.DataFrame({
        "run_no": np.arange(len(chosen), dtype=np.int64),
        "cutoff": np.array([never] + [never if t is None else t for t in latest[:-1]],
                           dtype=np.int64)}))
    net = "(realized_roi_pct - $cost)"
    trades = _with_exact(_fetch(con, f"""
        SELECT run_no AS unit, {_KEY}, sum({_FIXED.format(net)})::VARCHAR AS roi_sum,
               count(*) AS trades,
               sum(CAST(floor({net} * {model.SQUARE_GRID}.0) AS HUGEINT)
                   * CAST(floor({net} * {model.SQUARE_GRID}.0) AS HUGEINT))::VARCHAR AS squares
        FROM sel_trades JOIN cutoffs USING (run_no)
        WHERE entry_time >= cutoff GROUP BY ALL""", {"cost": cost}))
    trades["setting"] = _setting_numbers(trades, column)
    trades = trades[trades["setting"] >= 0]
    trades["sq_sum"] = [float(int(v)) / model.SQUARE_GRID**2 for v in trades["squares"]]
    has_new = np.bincount(trades["unit"].to_numpy(np.int64), minlength=len(chosen)) > 0
    windows = _fetch(con, f"SELECT run_no AS unit, {_KEY}, candles, count(*) AS n FROM sel_rows "
                          "GROUP BY ALL")
    windows["setting"] = _setting_numbers(windows, column)
    minutes = windows["interval"].map(records.bar_minutes).to_numpy(np.int64)
    window = windows["candles"].to_numpy(np.int64) * minutes * 60000
    each = model.fresh_bar_ms(window, windows["unit"].to_numpy(np.int64), latest, has_new)
    windows["bar_ms"] = each * windows["n"].to_numpy(np.int64)
    bars = windows.groupby(["unit", "setting"], as_index=False)["bar_ms"].sum()
    table = bars.merge(trades[["unit", "setting", "roi_sum", "trades", "sq_sum"]],
                       on=["unit", "setting"], how="outer")
    table = table.fillna({"roi_sum": 0.0, "trades": 0, "sq_sum": 0.0, "bar_ms": 0})
    table = table.astype({"unit": np.int64, "setting": np.int64, "trades": np.int64,
                          "bar_ms": np.int64, "roi_sum": np.float64, "sq_sum": np.float64})
    return _sorted(table[model.FRESH_COLUMNS])


def _overview(con: duckdb.DuckDBPyConnection, chosen: list, labels: list, sources: int) -> model.Overview:
    counts = con.execute("""
        WITH lines AS (SELECT run_at, host, source, inst_id FROM sel_rows
                       UNION ALL SELECT run_at, host, source, inst_id FROM sel_failures)
        SELECT (SELECT count(DISTINCT host) FROM lines),
               (SELECT count(*) FROM (SELECT DISTINCT run_at, host, source FROM lines)),
               (SELECT count(DISTINCT inst_id) FROM lines),
               (SELECT count(*) FROM (SELECT DISTINCT strategy, interval, threshold FROM sel_rows)),
               (SELECT count(*) FROM sel_rows),
               (SELECT count(*) FROM picked WHERE repeat),
               (SELECT count(*) FROM sel_failures),
               (SELECT count(DISTINCT inst_id) FROM sel_failures),
               (SELECT count(*) FROM all_trades)""").fetchone()
    assert counts is not None
    hosts, shards, instruments, combinations, rows, duplicates, failed, failed_inst, trades = counts
    return model.Overview(
        runs=list(chosen), all_runs=list(labels), hosts=hosts, shards=shards,
        instruments=instruments, combinations=combinations, rows=rows, duplicates=duplicates,
        repeats=_repeats(con) if duplicates else [], failed=failed,
        failed_instruments=failed_inst, trades=trades, files=sources, empty_files=[])


def _repeats(con: duckdb.DuckDBPyConnection) -> list[tuple[str, str, int]]:
    """runs._repeats over the store: (file of the repeat, file of the row it
    repeats, rows), most rows first."""
    key = " AND ".join(f"f.{k} = r.{k}" for k in store.REPEAT_KEY[store.RESULTS])
    return [(str(a), str(b), int(n)) for a, b, n in con.execute(f"""
        SELECT r.source, f.source, count(*) AS n
        FROM picked r JOIN picked f ON {key} AND NOT f.repeat
        WHERE r.repeat AND r.strategy <> '' AND r.error = ''
        GROUP BY ALL ORDER BY n DESC, r.source, f.source""").fetchall()]


def _failures(con: duckdb.DuckDBPyConnection, examples: int = 3) -> list[model.FailureGroup]:
    groups = con.execute(f"""
        SELECT CASE WHEN error = '' THEN ? ELSE error END AS text, count(*),
               count(DISTINCT inst_id), list(DISTINCT interval::VARCHAR),
               list(inst_id || ' ' || interval::VARCHAR || ' at ' || run_at
                    ORDER BY run_time, run_at, host, inst_id, interval)[1:{examples}]
        FROM sel_failures GROUP BY text""", [model.NO_TEXT]).fetchall()
    out = [model.FailureGroup(text, count, instruments, sorted(bars, key=records.bar_order),
                              list(shown))
           for text, count, instruments, bars, shown in groups]
    out.sort(key=lambda g: (-g.count, g.text))
    return out


def _counted(con: duckdb.DuckDBPyConnection, sql: str) -> tuple[np.ndarray, np.ndarray]:
    """(values, weights) of a `SELECT value, count(*)` query."""
    rows = con.execute(sql).fetchall()
    values = np.array([r[0] for r in rows], dtype=np.float64)
    weights = np.array([r[1] for r in rows], dtype=np.float64)
    return values, weights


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
    """from_files' histogram edges, from counted values."""
    low, high = weighted_percentile(values, weights, [0.5, 99.5])
    return model.edges_between(low, high, width=width, bins=bins)


def _bins(values: np.ndarray, edges: np.ndarray) -> np.ndarray:
    """The bin of each value as np.histogramdd puts it, values clipped."""
    clipped = np.clip(values, edges[0], edges[-1])
    index = np.searchsorted(edges, clipped, side="right")
    index[clipped == edges[-1]] -= 1
    return index - 1


def _trade_facts(con: duckdb.DuckDBPyConnection) -> model.TradeFacts | None:
    total = store.one(con, "SELECT count(*) FROM sel_trades")
    if not total:
        return None
    exits = _fetch(con, "SELECT interval::VARCHAR AS interval, exit_reason, count(*) AS n "
                        "FROM sel_trades GROUP BY ALL")
    table = exits.pivot(index="interval", columns="exit_reason", values="n").fillna(0).astype(np.int64)
    table = table.reindex(index=sorted(table.index, key=records.bar_order),
                          columns=[r for r in records.EXIT_REASONS if r in table.columns])
    table.index.name, table.columns.name = "interval", "exit_reason"

    roi = _fetch(con, "SELECT strategy, realized_roi_pct AS v, count(*) AS n FROM sel_trades GROUP BY ALL")
    edges = _edges(roi["v"].to_numpy(), roi["n"].to_numpy(np.float64), width=1.0)
    held = _fetch(con, "SELECT strategy, interval::VARCHAR AS interval, hold_bars, count(*) AS n "
                       "FROM sel_trades GROUP BY ALL")
    minutes = held["interval"].map(records.bar_minutes).astype(float).to_numpy()
    hours = held["hold_bars"].to_numpy() * minutes / 60
    hold_edges = _edges(hours, held["n"].to_numpy(np.float64), bins=40)
    roi_counts, hold_counts = {}, {}
    for strategy in sorted(roi["strategy"].unique()):
        mine = (roi["strategy"] == strategy).to_numpy()
        roi_counts[strategy] = _histogram(roi["v"].to_numpy()[mine], roi["n"].to_numpy()[mine], edges)
        mine = (held["strategy"] == strategy).to_numpy()
        hold_counts[strategy] = _histogram(hours[mine], held["n"].to_numpy()[mine], hold_edges)

    mfe = _counted(con, "SELECT mfe_roi_pct, count(*) FROM sel_trades GROUP BY ALL")
    mae = _counted(con, "SELECT mae_roi_pct, count(*) FROM sel_trades GROUP BY ALL")
    mfe_edges, mae_edges = _edges(*mfe, bins=40), _edges(*mae, bins=40)
    con.register("mfe_bins", pd.DataFrame({"v": mfe[0], "b": _bins(mfe[0], mfe_edges)}))
    con.register("mae_bins", pd.DataFrame({"v": mae[0], "b": _bins(mae[0], mae_edges)}))
    cells = con.execute("""
        SELECT a.b, f.b, count(*) FROM sel_trades t
        JOIN mfe_bins f ON f.v = t.mfe_roi_pct JOIN mae_bins a ON a.v = t.mae_roi_pct
        GROUP BY ALL""").fetchall()
    grid = np.zeros((len(mae_edges) - 1, len(mfe_edges) - 1), dtype=np.int64)
    for row, column, n in cells:
        grid[row, column] += n
    return model.TradeFacts(total, table, edges.tolist(), roi_counts, hold_edges.tolist(), hold_counts,
                            mfe_edges.tolist(), mae_edges.tolist(), grid.tolist())


def _histogram(values: np.ndarray, weights: np.ndarray, edges: np.ndarray) -> list[int]:
    counts = np.histogram(np.clip(values, edges[0], edges[-1]), edges, weights=weights)[0]
    return [int(c) for c in counts]
