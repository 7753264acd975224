"""The history store: the result and trade lines of many runs as Parquet
files, partitioned by run date, written and read through DuckDB.

Layout of a store directory:

    manifest.csv                            the data files the store holds
    results/run_date=YYYY-MM-DD/*.parquet   result lines, one file per ingest
    trades/run_date=YYYY-MM-DD/*.parquet    trade lines
    stamps/run_date=YYYY-MM-DD/*.parquet    index: run stamps, run ids, files
    history.sql                             typed views for a user's own SQL
    .staging/                               an ingest's files before commit

Only the files the manifest lists are part of the store: an ingest writes
its files first, then makes them visible at once by renaming a new manifest
into place, so a reader sees every file of an ingest or none. Files the
manifest does not list are what a killed ingest left; the next ingest
removes them.

The run date is the UTC date of the line's run stamp. Every line keeps its
run stamp and host, so the store can be rebuilt from the JSON lines at any
time and nothing in it is derived from other runs.
"""

import csv
import datetime
import decimal
import io
import os
import re
import stat
from typing import Any, TextIO

import duckdb

from . import escape, grid, records, store_files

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
# other files, and DuckDB reads a backslash as a folder separator, so a
# store directory may not contain them.
_GLOB = re.compile(r"[*?\[\]{}\\]")


StoreError = store_files.StoreError


def damaged(directory: str, error: Exception) -> StoreError:
    """The refusal of a store whose files DuckDB cannot read (a truncated,
    empty or foreign Parquet file): DuckDB's first line names the file."""
    return StoreError(f"{directory}: the store's files cannot be read ({str(error).splitlines()[0]}); "
                      "the store is damaged, rebuild it by ingesting the JSON lines into a new store")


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
    """The store directory as an absolute real path (a link to it is the
    user's own way to name it; nothing inside it is followed); StoreError
    for one whose name holds glob characters or is not a folder."""
    full = os.path.realpath(path)
    if _GLOB.search(full):
        raise StoreError(f"{path}: a store directory name may not contain * ? [ ] {{ }} \\")
    if os.path.exists(full) and not os.path.isdir(full):
        raise StoreError(f"{path}: not a directory")
    return full


MANIFEST = "manifest.csv"
MANIFEST_HEADER = ["table", "run_date", "file"]
STAGING = store_files.STAGING
# A listed file: TABLE/run_date=DATE/NAME.parquet, nothing else.
_LISTED = re.compile(r"(results|trades|stamps)/run_date=(\d{4}-\d{2}-\d{2})/[A-Za-z0-9_.-]+\.parquet")


def manifest(directory: str) -> list[tuple[str, datetime.date, str]] | None:
    """The files the store in `directory` holds, as (table, run date, path
    relative to the store), in the order they were added; None for a
    directory without a manifest (an empty or not yet created store).
    StoreError for a store of an earlier layout, a manifest that is not one
    this code wrote, or a listed file that is missing, a link or not a
    regular file, or lies below a link."""
    path = os.path.join(directory, MANIFEST)
    if not os.path.isdir(directory):
        return None
    try:
        with store_files.open_store(directory) as top:
            if top.mode(MANIFEST) is None:
                if _data_folders(top):
                    raise StoreError(
                        f"{directory}: a history store of an earlier layout (it has no {MANIFEST}, "
                        "the list of its files); rebuild it by ingesting the JSON lines into a new "
                        "store: ./report.sh --ingest PATH... --store NEW_DIR")
                return None
            text = top.read(MANIFEST).decode("utf-8")
            lines = list(csv.reader(io.StringIO(text, newline="")))
            return _entries(top, path, lines)
    except (OSError, UnicodeDecodeError, csv.Error) as e:
        raise StoreError(f"{path}: cannot be read ({getattr(e, 'strerror', None) or e})") from None


def _entries(top: store_files.Folder, path: str,
             lines: list[list[str]]) -> list[tuple[str, datetime.date, str]]:
    if not lines or lines[0] != MANIFEST_HEADER:
        raise StoreError(f"{path}:1: not a store manifest (the first line is not "
                         f"{','.join(MANIFEST_HEADER)})")
    entries = []
    seen: set[str] = set()
    folders: dict[str, int | None] = {}
    for number, line in enumerate(lines[1:], start=2):
        found = _LISTED.fullmatch(line[2]) if len(line) == 3 else None
        if not found or found.group(1) != line[0] or found.group(2) != line[1]:
            raise StoreError(f"{path}:{number}: not a line of a store manifest")
        try:
            day = datetime.date.fromisoformat(line[1])
        except ValueError:
            raise StoreError(f"{path}:{number}: not a date: {line[1]}") from None
        if line[2] in seen:
            raise StoreError(f"{path}:{number}: {line[2]} is listed twice")
        seen.add(line[2])
        table_folder, date_folder, _ = line[2].split("/")
        # Each folder on the way, then the file, seen as itself: no link.
        for step, wanted, what in ((table_folder, stat.S_ISDIR, "a folder"),
                                   (f"{table_folder}/{date_folder}", stat.S_ISDIR, "a folder"),
                                   (line[2], stat.S_ISREG, "a regular file")):
            if step not in folders:
                folders[step] = top.mode(step)
            mode = folders[step]
            if mode is None:
                raise StoreError(f"{path}:{number}: {line[2]} is listed but missing; the store is "
                                 "damaged, rebuild it by ingesting the JSON lines into a new store")
            if not wanted(mode):
                raise store_files.refusal(top.at(step), mode, what)
        entries.append((line[0], day, line[2]))
    return entries


MAKE_ONE = "make one with --ingest PATH... --store DIR"


def existing(directory: str) -> list[tuple[str, datetime.date, str]]:
    """The manifest's entries (see manifest()) of the store to read in
    `directory`; StoreError for a folder that is missing or not a store."""
    if not os.path.isdir(directory):
        raise StoreError(f"{directory}: no such folder, so no history store; {MAKE_ONE}")
    listed = manifest(directory)
    if listed is None:
        raise StoreError(f"{directory}: not a history store (no {MANIFEST}); {MAKE_ONE}")
    return listed


def refuse_foreign(directory: str) -> None:
    """StoreError for `directory`, which has no manifest, when it holds
    anything a first ingest does not make before its manifest (its lock, the
    manifest and views being written, the tables' and staging folders): a folder of other files
    never becomes a store."""
    try:
        names = sorted(os.listdir(directory))
    except FileNotFoundError:
        return
    except OSError as e:
        raise StoreError(f"{directory}: cannot be read ({e.strerror or e})") from None
    foreign = [name for name in names if not _made_before_manifest(directory, name)]
    if foreign:
        raise StoreError(f"{directory}: not a history store (no {MANIFEST}) and not empty (it holds "
                         f"{foreign[0]!r}{' and more' if len(foreign) > 1 else ''}); give a new or "
                         "empty folder to make a store")


def _made_before_manifest(directory: str, name: str) -> bool:
    path = os.path.join(directory, name)
    if name in store_files.TOP_FILES:
        return os.path.isfile(path) and not os.path.islink(path)
    return name in (*TABLES, STAMPS, STAGING) and os.path.isdir(path) and not os.path.islink(path)


def _data_folders(top: store_files.Folder) -> list[str]:
    """The run-date folders of the store's tables that hold a file, the
    schema's left out."""
    found = []
    for table in (*TABLES, STAMPS):
        mode = top.mode(table)
        if mode is None or not stat.S_ISDIR(mode):
            continue
        with top.sub(table) as folder:
            for name in folder.names():
                if name == SCHEMA_PARTITION or not stat.S_ISDIR(folder.mode(name) or 0):
                    continue
                with folder.sub(name) as part:
                    if part.names():
                        found.append(part.path)
    return found


def manifest_text(entries: list[tuple[str, datetime.date, str]]) -> str:
    """The manifest listing `entries` (see manifest())."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(MANIFEST_HEADER)
    writer.writerows((table, day.isoformat(), path) for table, day, path in entries)
    return out.getvalue()


def partitions(directory: str, table: str, since: datetime.date | None = None,
               until: datetime.date | None = None,
               listed: list[tuple[str, datetime.date, str]] | None = None) -> list[str]:
    """The data files of `table` that the manifest lists (read now, or
    `listed`, one reading of it), whose run date lies in [since, until]
    (datetime.date, either may be None), as absolute paths, sorted; the
    schema file is left out."""
    if listed is None:
        listed = manifest(directory) or []
    return sorted(os.path.join(directory, path) for name, day, path in listed
                  if name == table and not (since and day < since) and not (until and day > until))


def schema_path(directory: str, table: str) -> str:
    return os.path.join(directory, table, SCHEMA_PARTITION, SCHEMA_FILE)


def ensure_layout(con: duckdb.DuckDBPyConnection, top: store_files.Folder, staging: str) -> None:
    """Creates the store's folders and schema files where missing: each
    schema file is written by DuckDB in the ingest's own new `staging`
    folder (a path below `top`), then renamed into place."""
    for table in (*TABLES, STAMPS):
        with top.sub(table, create=True) as folder, folder.sub(SCHEMA_PARTITION, create=True) as part:
            if part.mode(SCHEMA_FILE) is not None:
                continue
            columns = ", ".join(f"NULL::{kind} AS {name}" for name, kind in COLUMNS[table])
            written = f"schema-{table}.parquet"
            con.execute(f"COPY (SELECT {columns} WHERE false) TO "
                        f"{quote(os.path.join(top.path, staging, written))} (FORMAT parquet)")
            with top.sub(staging) as staged:
                staged.sync_file(written)
                staged.rename(written, part, SCHEMA_FILE)
            for synced in (part, folder, top):
                synced.sync()


# The suffix of a file being written, until it is renamed into place.
NEW = ".new"


def replace_file(top: store_files.Folder, name: str, text: str) -> None:
    """Writes `text` as the file `name` of the store in one step a crash
    cannot split: written beside it, synced, renamed over it, and the
    rename synced."""
    top.replace(name, text.encode("utf-8"), NEW)


def quote(text: str) -> str:
    """A SQL string literal of `text`: single quotes doubled."""
    return "'" + text.replace("'", "''") + "'"


BAR_TYPE = "bar_size"
_LISTING = ("read_csv('manifest.csv', header = true, auto_detect = false, "
            "columns = {'table': 'VARCHAR', 'run_date': 'DATE', 'file': 'VARCHAR'})")


def views_sql() -> str:
    """SQL that creates the typed views `results` and `trades` over the files
    the manifest lists, reading it once for both (so they show one commit)
    and stopping with an error at a listed file that is not one of the
    store's own. Its paths are relative to the store, so the store can be
    moved or shared: DuckDB resolves them in its working directory or in
    `file_search_path`."""
    unread = quote("history.sql: manifest.csv was not read; the views are not made")
    text = ["-- Typed views over this history store, for DuckDB (the Python in the checkout's",
            "-- .venv/ has it). Its paths are relative to the store: run it in the store's",
            "-- folder, or after SET file_search_path = 'STORE_DIR'. The views read the",
            "-- files that manifest.csv lists when this is run; run it again to see later ingests.",
            "SET TimeZone = 'UTC';",
            # One reading of the manifest for every view; a line naming a file
            # that is not the store's own stops here.
            "SET VARIABLE store_files = (SELECT CASE WHEN bool_or(NOT regexp_full_match(file, "
            f"{quote(_LISTED.pattern)}) OR split_part(file, '/', 1) <> \"table\") THEN error("
            "'manifest.csv lists ' || min(file) FILTER (WHERE NOT regexp_full_match(file, "
            f"{quote(_LISTED.pattern)}) OR split_part(file, '/', 1) <> \"table\") || "
            "', which is not a data file of this store') ELSE coalesce(list({'tbl': \"table\", "
            f"'file': file}} ORDER BY file), []) END FROM {_LISTING});"]
    sources = {}
    for table in TABLES:
        text.append(f"SET VARIABLE {table}_files = (SELECT coalesce(list(f.file ORDER BY f.file), []) "
                    f"FROM (SELECT unnest(coalesce(getvariable('store_files'), error({unread}))) AS f) "
                    f"WHERE f.tbl = {quote(table)});")
        schema = quote(f"{table}/{SCHEMA_PARTITION}/{SCHEMA_FILE}")
        sources[table] = (f"read_parquet(list_concat(coalesce(getvariable('{table}_files'), "
                          f"error({unread})), [{schema}]), "
                          "hive_partitioning = true, hive_types = {'run_date': DATE})")
    return "\n".join(text) + "\n" + typed_views(sources)


def open_views(directory: str) -> duckdb.DuckDBPyConnection:
    """A connection with the views of history.sql over the store in
    `directory`, wherever the process runs."""
    con = connect()
    con.execute(f"SET file_search_path = {quote(directory)}")
    con.execute(views_sql())
    return con


def open_listed(directory: str, listed: list[tuple[str, datetime.date, str]]) -> duckdb.DuckDBPyConnection:
    """A connection with the views of history.sql over the files `listed`
    (one reading of the manifest, checked by manifest()), by their absolute
    paths: no search path, whose commas would split a store's name."""
    con = connect()
    sources = {}
    for table in TABLES:
        paths = partitions(directory, table, listed=listed) + [schema_path(directory, table)]
        sources[table] = (f"read_parquet([{', '.join(quote(p) for p in paths)}], "
                          "hive_partitioning = true, hive_types = {'run_date': DATE})")
    con.execute(typed_views(sources))
    return con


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


def print_query(directory: str, sql: str, out: TextIO) -> None:
    """Runs `sql` (one or more statements) over the views of the store in
    `directory` and writes the last statement's result to `out` as CSV
    (a header line, then the rows; NULL as an empty field). Texts are shown,
    never obeyed: hidden characters escaped, a text a spreadsheet would take
    for a formula prefixed with '. StoreError for a folder that is not a
    store or SQL that DuckDB refuses."""
    directory = check_directory(directory)
    listed = existing(directory)
    try:
        con = open_listed(directory, listed)
    except duckdb.Error as e:
        raise damaged(directory, e) from None
    try:
        cursor = con.execute(sql)
        names = [d[0] for d in cursor.description or []]
        rows = cursor.fetchall() if names else []
    except duckdb.Error as e:
        raise StoreError(f"--sql: {str(e).splitlines()[0]}") from None
    if names:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow([_shown(name) for name in names])
        writer.writerows([_shown(value) for value in line] for line in rows)


def _shown(value: object) -> object:
    if value is None or isinstance(value, (bool, int, float, decimal.Decimal)):
        return value
    return escape.cell(escape.hidden(str(value)))
