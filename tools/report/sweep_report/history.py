"""The history store as a source of the report: the Parquet files of the
chosen run dates, the runs told apart as over files, and the chosen lines
handed to the engine (see engine) as its relations, in DuckDB throughout:
only the aggregates leave it.
"""

import datetime

import duckdb
import pandas as pd

from . import costs, engine, model, records, runs, store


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
           gap: datetime.timedelta) -> tuple[list, list, dict, int]:
    """Tells the runs apart as the report over files does (a batch run's
    folder, else stamps within `gap`), narrows the views to the chosen
    runs' run dates and makes the engine's relations of their lines (and
    `picked`: every result line of theirs, repeats too). Returns (chosen
    labels, all labels, files read, number of JSON-lines files the lines
    came from)."""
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
    # The few lines the report sets aside, read once: failed downloads and repeats.
    con.execute("CREATE OR REPLACE TEMP TABLE aside AS SELECT * FROM picked "
                "WHERE repeat OR strategy = '' OR error <> ''")
    con.execute("CREATE OR REPLACE TEMP TABLE chosen_failures AS SELECT *, row_number() OVER "
                "(ORDER BY run_time, run_at, host, inst_id, interval) AS ord FROM aside "
                "WHERE strategy = '' OR error <> ''")
    con.execute("CREATE OR REPLACE TEMP VIEW chosen_trades AS SELECT t.*, c.run_no "
                f"FROM trades t JOIN chosen_runs c {match.format('t')} WHERE NOT t.repeat")
    con.execute("CREATE OR REPLACE TEMP VIEW chosen_rows AS SELECT * FROM picked "
                "WHERE strategy <> '' AND error = '' AND NOT repeat")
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


def _run_date(stamp: str) -> datetime.date:
    instant = records.run_instant(stamp)
    assert instant is not None  # ingest refuses other stamps
    return instant.astimezone(datetime.UTC).date()


def _day_of(path: str) -> datetime.date:
    folder = path.split("/")[-2]
    return datetime.date.fromisoformat(folder[len("run_date="):])


def _repeats(con: duckdb.DuckDBPyConnection) -> list[tuple[str, str, int]]:
    """runs._repeats over the store: (file of the repeat, file of the row it
    repeats, rows), most rows first."""
    key = " AND ".join(f"f.{k} = r.{k}" for k in store.REPEAT_KEY[store.RESULTS])
    return [(str(a), str(b), int(n)) for a, b, n in con.execute(f"""
        SELECT r.source, f.source, count(*) AS n
        FROM aside r JOIN picked f ON {key} AND NOT f.repeat
        WHERE r.repeat AND r.strategy <> '' AND r.error = ''
        GROUP BY ALL ORDER BY n DESC, r.source, f.source""").fetchall()]


def aggregate(directory: str, since: datetime.date | None = None, until: datetime.date | None = None,
              which: str = "all", gap: datetime.timedelta = runs.DEFAULT_GAP,
              fees: costs.Fees = costs.GROSS,
              con: duckdb.DuckDBPyConnection | None = None, closed_only: bool = False
              ) -> model.Aggregates:
    """The model of the chosen runs of the store, net of the costs of each
    trade's fills under `fees` (see engine.prepare); with `closed_only`,
    without the trades closed at the end of the window. Raises
    HistoryError, store.StoreError, runs.SelectionError and costs.CostError
    (see engine.prepare)."""
    con, files = connect_span(directory, since, until, con)
    chosen, labels, files, sources = choose(con, directory, files, (since, until), which, gap)
    duplicates = int(store.one(con, "SELECT count(*) FROM aside WHERE repeat"))
    counted = engine.Counted(duplicates, _repeats(con) if duplicates else [], sources, [])
    return engine.aggregate(con, chosen, labels, counted, fees, closed_only, "the store")
