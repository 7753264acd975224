"""Adds result and trade files to a history store.

Every file is read and checked in full before anything is written, so a
file that is not the sweep's output is refused (with its file and line) and
the store is left as it was. A line is keyed by its run stamp, host and
what makes it unique in its run (instrument, bar size, strategy, threshold;
for a trade also side, entry bar and entry time); lines whose key the store
already holds are skipped, so ingesting the same files again adds nothing.
"""

import datetime
import fcntl
import os
import stat
import time
from collections.abc import Callable
from dataclasses import dataclass
from typing import TextIO

import duckdb
import numpy as np
import pandas as pd

from . import engine, escape, reading, records, runs, store, store_files


@dataclass
class Added:
    """What one ingest did, per table: lines added and lines already held."""

    results: int
    results_held: int
    trades: int
    trades_held: int


def ingest(paths: list[str], directory: str,
           con: duckdb.DuckDBPyConnection | None = None) -> "Added":
    """Adds the lines of the files in `paths` (files or directories, as the
    report takes them) to the store in `directory`, creating it if needed.
    Raises reading.InputError for a file that is not the sweep's output and
    store.StoreError for a store that cannot be used; both leave the store
    unchanged."""
    directory = store.check_directory(directory)
    files = reading.find_files(paths)
    data = reading.read_files(files)
    runs.refuse_conflicts(data.results, data.trades)
    names = data.files
    for table, frame in ((store.RESULTS, data.results), (store.TRADES, data.trades)):
        engine.check_exact(table, frame, names)
    frames = {store.RESULTS: _for_store(data.results, names), store.TRADES: _for_store(data.trades, names)}
    con = con or store.connect()
    db = con
    return write(con, directory, frames, lambda: refuse_conflicts_with_store(db, directory, data))


def refuse_conflicts_with_store(con: duckdb.DuckDBPyConnection, directory: str,
                                data: reading.Records) -> None:
    """Raises reading.InputError, naming the file and line and the stored
    line's file, when a file's lines of a key (run stamp, host and what
    makes the line unique) that the store holds are all different from the
    stored ones: as runs.refuse_conflicts does between files. A line the
    store holds unchanged is already there; a conflicting one is not."""
    combinations = data.results[~runs.failed_downloads(data.results)]
    for table, frame in ((store.RESULTS, combinations), (store.TRADES, data.trades)):
        if frame.empty:
            continue
        days = {_run_day(stamp) for stamp in frame["run_at"].astype(object).unique()}
        held = [path for day in sorted(days) for path in store.partitions(directory, table, day, day)]
        if not held:
            continue
        key = store.STORED_KEY[table]
        content = [name for name, _ in store.COLUMNS[table]
                   if name not in key and name not in ("run_time", "run_id", "source", "repeat", "error")]
        incoming = pd.DataFrame({name: frame[name].astype(object).to_numpy()
                                 if frame[name].dtype.name == "category" else frame[name].to_numpy()
                                 for name in key + content})
        incoming["source"] = frame["source"].astype(str).to_numpy()
        folders = np.array([runs.run_folder(str(p)) for p in frame["source"].cat.categories] + [None],
                           dtype=object)
        incoming["run_id"] = folders[frame["source"].cat.codes.to_numpy()]
        incoming["code"] = frame["source"].cat.codes.to_numpy().astype(np.int64)
        incoming["line"] = frame["line"].to_numpy()
        matched = " AND ".join(f"f.{k} = h.{k}" for k in key)
        same = " AND ".join(f"f.{c} IS NOT DISTINCT FROM h.{c}" for c in content)
        combos = "strategy <> '' AND error IS NULL" if table == store.RESULTS else "true"
        con.register("incoming_lines", incoming)
        try:
            found = con.execute(f"""
                WITH h AS (SELECT * FROM read_parquet(?) WHERE {combos}),
                m AS (SELECT f.code, f.line, f.source, {', '.join('f.' + k for k in key)},
                             bool_or({same}) AS same, min(h.source) AS held_in
                      FROM incoming_lines f JOIN h ON {matched} AND NOT {_OTHER_SHARD}
                      GROUP BY ALL)
                SELECT source, line, held_in FROM (
                  SELECT *, bool_or(same) OVER (PARTITION BY code, {', '.join(key)}) AS file_has FROM m)
                WHERE NOT file_has ORDER BY code, line LIMIT 1""", [held]).fetchall()
        finally:
            con.unregister("incoming_lines")
        if found:
            source, line, held_in = found[0]
            raise reading.InputError(source, line, "differs from the line with the same run stamp, host "
                                     f"and key that the store holds (from {held_in}): two different "
                                     "lines cannot both be the sweep's")


# SQL: the held line `h` is from another shard of the incoming line's run
# (runs.other_shards), whose lines of an instrument listed twice may differ.
_SHARD_NUMBER = r"regexp_extract({}, '(?:sweep|trades)-([0-9]+)\.jsonl$', 1)"
_OTHER_SHARD = (f"coalesce(h.run_id = f.run_id AND {_SHARD_NUMBER.format('h.source')} <> "
                f"{_SHARD_NUMBER.format('f.source')}, false)")


def _run_day(stamp: str) -> datetime.date:
    instant = records.run_instant(stamp)
    assert instant is not None  # the reader refuses other stamps
    return instant.astimezone(datetime.UTC).date()


def _for_store(frame: pd.DataFrame, files: list[str]) -> pd.DataFrame:
    """The reader's frame with plain text columns, the file's batch run id
    (see runs.run_folder) and an order column (file, then line) in place of
    the line number."""
    out = frame.drop(columns=["line"])
    for name in out.columns:
        if out[name].dtype.name == "category":
            out[name] = out[name].astype(object)
    folders = np.array([runs.run_folder(path) for path in files] + [None], dtype=object)
    out["run_id"] = folders[frame["source"].cat.codes.to_numpy()]
    # The reader keeps the files' order and, within a file, the lines'.
    out["ord"] = np.arange(len(out), dtype=np.int64)
    return out


def write(con: duckdb.DuckDBPyConnection, directory: str, frames: dict[str, pd.DataFrame],
          check: Callable[[], None] = lambda: None) -> "Added":
    """Adds the frames (table -> pandas frame with the columns of the table
    but `run_time` and `repeat`, plus `ord`, the order of the lines) to the
    store, skipping lines it already holds, in one commit. `check` runs
    under the store's lock before anything is written, so what it checks
    against the store cannot change before the commit; what it raises
    leaves the store as it was, and so does a link or special file in the
    store (refused by name) or a write that fails (a full disk: the staged
    files are removed). Returns Added."""
    # A store this code cannot use is refused before anything is written to it.
    if store.manifest(directory) is None:
        store.refuse_foreign(directory)
    os.makedirs(directory, exist_ok=True)
    with store_files.open_store(directory) as top:
        lock = top.open_lock(LOCK)
        try:
            # One writer at a time: two ingests must not both add a line.
            fcntl.flock(lock, fcntl.LOCK_EX)
            store_files.refuse_strangers(directory, (*store.TABLES, store.STAMPS))
            try:
                check()
            except duckdb.Error as e:
                raise store.damaged(directory, e) from None
            added = _write_locked(con, top, frames)
        finally:
            os.close(lock)
    return added


LOCK = ".lock"


class CommittedError(store.StoreError):
    """A failure after the commit: the lines are in, what follows it was not done."""


def _write_locked(con: duckdb.DuckDBPyConnection, top: store_files.Folder,
                  frames: dict[str, pd.DataFrame]) -> "Added":
    batch = f"{time.time_ns() // 1000:x}-{os.getpid()}"
    staging = os.path.join(store.STAGING, batch)
    committed = False
    made: list[str] = []
    try:
        # What a killed ingest left in staging goes first.
        top.remove_tree(store.STAGING)
        with top.sub(store.STAGING, create=True) as folder:
            folder.sub(batch, create=True).close()
        store.ensure_layout(con, top, staging)
        listed = _open_for_writing(top)
        counts: list[int] = []
        for table in store.TABLES:
            counts += _stage(con, top.path, os.path.join(top.path, staging), table, frames[table], batch)
        committed = _commit(top, staging, listed, made)
        top.remove_tree(store.STAGING)
        _write_views(top)
    except (OSError, duckdb.Error) as e:
        # A full disk, a store made read-only: say what failed, leave no staged
        # file and, before the commit, nothing moved in.
        try:
            top.remove_tree(store.STAGING)
            for path in reversed(made if not committed else []):
                parent, name = os.path.split(path)
                with store_files.opened(top.path, *parent.split("/")) as folder:
                    folder.remove_entry(name)
        except OSError:
            pass
        what = getattr(e, "strerror", None) or str(e).splitlines()[0]
        if committed:
            raise CommittedError(f"{top.path}: the lines were added, but tidying up after the "
                                   f"commit failed ({what}); the next ingest finishes it") from None
        raise store.StoreError(f"{top.path}: writing the store failed ({what})") from None
    return Added(*counts)


def _open_for_writing(top: store_files.Folder) -> list[tuple[str, datetime.date, str]]:
    """The manifest's entries, after making an empty store where there was
    none and removing what a killed ingest left (the files it moved in but
    never listed)."""
    listed = store.manifest(top.path)
    if listed is None:
        # The manifest comes before any data file: a store with data files
        # and no manifest is one of an earlier layout.
        store.replace_file(top, store.MANIFEST, store.manifest_text([]))
        listed = []
    for name in (store.MANIFEST, "history.sql"):
        top.remove(name + store.NEW)
    keep = {path for _, _, path in listed}
    for table in (*store.TABLES, store.STAMPS):
        keep.add(f"{table}/{store.SCHEMA_PARTITION}/{store.SCHEMA_FILE}")
        if top.mode(table) is None:
            continue
        with top.sub(table) as folder:
            for part in folder.names():
                if not stat.S_ISDIR(folder.mode(part) or 0):
                    continue
                with folder.sub(part) as files:
                    for name in files.names():
                        if f"{table}/{part}/{name}" not in keep and not stat.S_ISDIR(files.mode(name) or 0):
                            files.remove(name)
    return listed


def _commit(top: store_files.Folder, staging: str, listed: list[tuple[str, datetime.date, str]],
            made: list[str]) -> bool:
    """Makes the staged files part of the store at once: each is synced and
    moved to its place, where no reader looks until the manifest lists it;
    then a new manifest listing them is renamed over the old one. A kill
    before that rename leaves the store as it was. Whether there was
    anything to commit; `made` gets the folders made and files moved in,
    to take back if the commit fails."""
    moves = []
    with top.sub(staging) as staged:
        for staged_table in staged.names():
            # _stage writes TABLE/ and stamps-TABLE/ folders, partitioned by run date.
            table = store.STAMPS if staged_table.startswith(store.STAMPS + "-") else staged_table
            with staged.sub(staged_table) as folder:
                for part in folder.names():
                    day = datetime.date.fromisoformat(part[len("run_date="):])
                    with folder.sub(part) as files:
                        for name in files.names():
                            files.sync_file(name)
                            moves.append((staged_table, part, name, table, day))
        if not moves:
            return False
        synced: dict[str, None] = {}
        for staged_table, part, name, table, _ in moves:
            with staged.sub(staged_table) as source, source.sub(part) as files, \
                    top.sub(table) as folder:
                if folder.mode(part) is None:
                    os.mkdir(part, dir_fd=folder.fd)
                    made.append(f"{table}/{part}")
                    synced[table] = None
                with folder.sub(part) as into:
                    files.rename(name, into, name)
                made.append(f"{table}/{part}/{name}")
                synced[f"{table}/{part}"] = None
    for path in sorted(synced):
        with store_files.opened(top.path, *path.split("/")) as folder:
            folder.sync()
    # The commit: one rename.
    added = [(table, day, f"{table}/{part}/{name}") for _, part, name, table, day in moves]
    store.replace_file(top, store.MANIFEST, store.manifest_text(listed + added))
    return True


def _stage(con: duckdb.DuckDBPyConnection, directory: str, staging: str, table: str,
           frame: pd.DataFrame, batch: str) -> tuple[int, int]:
    """Writes the new lines of one table under `staging`; returns (added,
    already held)."""
    if frame.empty:
        return 0, 0
    con.register("incoming", frame)
    try:
        typed = ", ".join(f"CAST({name} AS {kind}) AS {name}" for name, kind in store.COLUMNS[table]
                          if name not in ("run_time", "repeat"))
        con.execute(f"CREATE OR REPLACE TEMP TABLE fresh AS SELECT {typed}, ord, "
                    "CAST(run_at AS TIMESTAMPTZ) AS run_time, "
                    "CAST(CAST(run_at AS TIMESTAMPTZ) AS DATE) AS run_date FROM incoming")
    finally:
        con.unregister("incoming")
    days = [d for (d,) in con.execute("SELECT DISTINCT run_date FROM fresh").fetchall()]
    held = []
    for day in days:
        held += store.partitions(directory, table, day, day)
    key = store.STORED_KEY[table]
    matched = " AND ".join(f"f.{k} IS NOT DISTINCT FROM h.{k}" for k in key)
    keys = ", ".join(key)
    if held:
        con.execute(f"CREATE OR REPLACE TEMP TABLE held AS SELECT DISTINCT {keys} "
                    "FROM read_parquet(?)", [held])
        con.execute(f"DELETE FROM fresh f WHERE EXISTS (SELECT 1 FROM held h WHERE {matched})")
        con.execute("DROP TABLE held")
    added = store.one(con, "SELECT count(*) FROM fresh")
    if added:
        repeat = ", ".join(store.REPEAT_KEY[table])
        # Failed-download rows are all kept by the report; only combination
        # rows and trades can repeat.
        failed = "error IS NOT NULL OR strategy = ''" if table == store.RESULTS else "false"
        columns = ", ".join(name if name != "repeat" else
                            f"NOT ({failed}) AND (row_number() OVER (PARTITION BY {repeat} "
                            f"ORDER BY ord) > 1 OR {_held_elsewhere(table, bool(held))}) AS repeat"
                            for name, _ in store.COLUMNS[table])
        if held:
            repeat_key = ", ".join(store.REPEAT_KEY[table])
            con.execute(f"CREATE OR REPLACE TEMP TABLE seen AS SELECT DISTINCT {repeat_key} "
                        "FROM read_parquet(?) WHERE NOT (" + failed + ")", [held])
        target = os.path.join(staging, table)
        con.execute(f"COPY (SELECT {columns}, run_date FROM fresh ORDER BY ord) TO {store.quote(target)} "
                    f"(FORMAT parquet, COMPRESSION zstd, PARTITION_BY (run_date), "
                    f"FILENAME_PATTERN {store.quote(batch + '-{i}')})")
        if held:
            con.execute("DROP TABLE seen")
        index = os.path.join(staging, f"{store.STAMPS}-{table}")
        con.execute(f"COPY (SELECT DISTINCT {store.quote(table)} AS tbl, run_id, run_at, source, run_date "
                    f"FROM fresh) TO {store.quote(index)} (FORMAT parquet, PARTITION_BY (run_date), "
                    f"FILENAME_PATTERN {store.quote(batch + '-' + table + '-{i}')})")
    con.execute("DROP TABLE fresh")
    return added, len(frame) - added


def _held_elsewhere(table: str, held: bool) -> str:
    """SQL: the line's run-stamp key is already stored (from another host)."""
    if not held:
        return "false"
    key = store.REPEAT_KEY[table]
    matched = " AND ".join(f"s.{k} = fresh.{k}" for k in key)
    return f"EXISTS (SELECT 1 FROM seen s WHERE {matched})"


def _write_views(top: store_files.Folder) -> None:
    text = store.views_sql()
    if top.mode("history.sql") is not None and top.read("history.sql") == text.encode("utf-8"):
        return
    store.replace_file(top, "history.sql", text)


def run(paths: list[str], directory: str, out: TextIO, err: TextIO) -> int:
    """`--ingest PATH... --store DIR`: exit status 0 done, 1 a file refused
    or the store unusable (nothing added)."""
    try:
        added = ingest(paths, directory)
    except CommittedError as e:
        print(f"report: {escape.hidden(str(e))}", file=err)
        return 1
    except (reading.InputError, store.StoreError) as e:
        print(f"report: {escape.hidden(str(e))}; nothing added to {escape.hidden(directory)}", file=err)
        return 1
    print(f"{escape.hidden(directory)}: {added.results:,} result lines and {added.trades:,} trades added; "
          f"{added.results_held:,} and {added.trades_held:,} were already there", file=out)
    return 0
