"""The history store: the result and trade lines of many runs as Parquet
files, partitioned by run date, written and read through DuckDB.

Layout of a store directory:

    results/run_date=YYYY-MM-DD/*.parquet   result lines, one file per ingest
    trades/run_date=YYYY-MM-DD/*.parquet    trade lines
    history.sql                             typed views for a user's own SQL

The run date is the UTC date of the line's run stamp. Every line keeps its
run stamp and host, so the store can be rebuilt from the JSON lines at any
time and nothing in it is derived from other runs.
"""

import datetime
import os
import re
from typing import Any

import duckdb

from . import grid, records

RESULTS, TRADES = "results", "trades"
TABLES = (RESULTS, TRADES)

# A file with no row and every column, so that a table's files are never
# an empty match, even in a store that holds no trades yet.
SCHEMA_PARTITION = "run_date=1970-01-01"
SCHEMA_FILE = "schema.parquet"

# The columns each table stores, in order, with their DuckDB types: the
# line's members as records.py lays them out (the provider, always the same,
# left out), with the run's instant (`run_time`), the batch run folder of the
# line's file (`run_id`, NULL for a loose file) and the file as given to
# ingest (`source`) after the stamp and host, and `repeat` at the end. Text
# that the report compares (bar size, strategy) stays text here; the views
# give it its order. `repeat` marks a line whose key was already seen in its
# run stamp: an instrument the exchange listed twice.
_SQL_TYPE = {"string": "VARCHAR", "integer": "BIGINT", "number": "DOUBLE"}
_FIRST = [("run_at", "VARCHAR"), ("run_time", "TIMESTAMPTZ"), ("run_id", "VARCHAR"),
          ("host", "VARCHAR"), ("source", "VARCHAR")]


def _columns(*layouts: dict[str, str]) -> list[tuple[str, str]]:
    members = [(name, _SQL_TYPE[kind]) for layout in layouts for name, kind in layout.items()
               if name not in ("run_at", "host", "provider")]
    return _FIRST + members


COLUMNS = {
    RESULTS: _columns(records.ROW_FIELDS, records.METRIC_FIELDS) + [
        (records.ERROR, "VARCHAR"), ("repeat", "BOOLEAN")],
    TRADES: _columns(records.TRADE_FIELDS) + [("repeat", "BOOLEAN")],
}

# Which run stamps, batch run ids and files each table holds, per run date: a
# small index, so that telling the runs of a span apart reads no line.
STAMPS = "stamps"
COLUMNS[STAMPS] = [("tbl", "VARCHAR"), ("run_id", "VARCHAR"), ("run_at", "VARCHAR"),
                   ("source", "VARCHAR")]

# What identifies a line within a run stamp (the report's duplicate key),
# and, with the host, what makes a line already stored.
REPEAT_KEY = {
    RESULTS: ["run_at", "inst_id", "interval", "strategy", "threshold"],
    TRADES: ["run_at", "inst_id", "interval", "strategy", "threshold", "side", "entry_index",
             "entry_time"],
}
STORED_KEY = {table: ["host"] + key for table, key in REPEAT_KEY.items()}

# Paths go into the views' SQL text; glob characters there would match
# other files, so a store directory may not contain them.
_GLOB = re.compile(r"[*?\[\]{}]")


class StoreError(Exception):
    """A store directory that cannot be used, or a store with nothing in it."""


def connect(threads: int | None = None) -> duckdb.DuckDBPyConnection:
    """A DuckDB connection that never downloads anything: the JSON and
    Parquet readers are built into the Python package, and loading or
    installing other extensions on demand is switched off. Times are UTC."""
    config: dict[str, str | bool | int | float | list[str]] = {
        "autoinstall_known_extensions": False,
        "autoload_known_extensions": False,
        "allow_community_extensions": False,
    }
    if threads:
        config["threads"] = threads
    con = duckdb.connect(config=config)
    con.execute("SET TimeZone = 'UTC'")
    return con


def one(con: duckdb.DuckDBPyConnection, sql: str, params: list | None = None) -> Any:
    """The first value of the one line a query gives."""
    line = con.execute(sql, params or []).fetchone()
    assert line is not None  # an aggregate query always gives a line
    return line[0]


def check_directory(path: str) -> str:
    """The store directory as an absolute path; StoreError for one whose name
    holds glob characters."""
    full = os.path.abspath(path)
    if _GLOB.search(full):
        raise StoreError(f"{path}: a store directory name may not contain * ? [ ] {{ }}")
    if os.path.exists(full) and not os.path.isdir(full):
        raise StoreError(f"{path}: not a directory")
    return full


def table_glob(directory: str, table: str) -> str:
    return os.path.join(directory, table, "*", "*.parquet")


def partitions(directory: str, table: str, since: datetime.date | None = None,
               until: datetime.date | None = None) -> list[str]:
    """The data files of `table` whose run date lies in [since, until]
    (datetime.date, either may be None), sorted; the schema file is left
    out."""
    folder = os.path.join(directory, table)
    found: list[str] = []
    if not os.path.isdir(folder):
        return found
    for name in sorted(os.listdir(folder)):
        if not name.startswith("run_date=") or name == SCHEMA_PARTITION:
            continue
        try:
            day = datetime.date.fromisoformat(name[len("run_date="):])
        except ValueError:
            continue
        if (since and day < since) or (until and day > until):
            continue
        part = os.path.join(folder, name)
        found += [os.path.join(part, f) for f in sorted(os.listdir(part))
                  if f.endswith(".parquet") and not _GLOB.search(f)]
    return found


def schema_path(directory: str, table: str) -> str:
    return os.path.join(directory, table, SCHEMA_PARTITION, SCHEMA_FILE)


def ensure_layout(con: duckdb.DuckDBPyConnection, directory: str) -> None:
    """Creates the store's folders and schema files where missing."""
    for table in (*TABLES, STAMPS):
        folder = os.path.join(directory, table, SCHEMA_PARTITION)
        path = os.path.join(folder, SCHEMA_FILE)
        if os.path.exists(path):
            continue
        os.makedirs(folder, exist_ok=True)
        columns = ", ".join(f"NULL::{kind} AS {name}" for name, kind in COLUMNS[table])
        temporary = path + ".tmp"
        con.execute(f"COPY (SELECT {columns} WHERE false) TO {quote(temporary)} (FORMAT parquet)")
        os.replace(temporary, path)


def quote(text: str) -> str:
    """A SQL string literal of `text`: single quotes doubled."""
    return "'" + text.replace("'", "''") + "'"


BAR_TYPE = "bar_size"


def views_sql(directory: str) -> str:
    """SQL that creates the typed views `results` and `trades` over the
    store in `directory` (an absolute path without glob characters)."""
    sources = {table: (f"read_parquet({quote(table_glob(directory, table))}, hive_partitioning = true, "
                       "hive_types = {'run_date': DATE})") for table in TABLES}
    return ("-- Typed views over this history store; run with DuckDB:\n"
            "--   duckdb -init history.sql    or    .read history.sql\n"
            "SET TimeZone = 'UTC';\n" + typed_views(sources))


def typed_views(sources: dict[str, str]) -> str:
    """SQL that creates the views `results` and `trades`, typed, over the
    relations that `sources` names (table -> SQL of a relation with the
    stored columns and `run_date`)."""
    bars = ", ".join(quote(b) for b in grid.INTERVALS)
    text = [
        f"DROP VIEW IF EXISTS results; DROP VIEW IF EXISTS trades; DROP TYPE IF EXISTS {BAR_TYPE};",
        f"CREATE TYPE {BAR_TYPE} AS ENUM ({bars});",
    ]
    for table in TABLES:
        select = []
        for name, _ in COLUMNS[table]:
            if name == "interval":
                select.append(f"interval::{BAR_TYPE} AS interval")
            elif name == "error":
                select.append("coalesce(error, '') AS error")
            else:
                select.append(name)
        text.append(f"CREATE VIEW {table} AS SELECT run_date, {', '.join(select)}\n"
                    f"  FROM {sources[table]};")
    return "\n".join(text) + "\n"
