"""Reads of the store through history.sql and --sql: one reading of the
manifest for every view, no file outside the store, any folder name, and
texts shown, never obeyed."""

import io
import os
import shutil

import duckdb
import pytest
from fixtures import row, trade

from sweep_report import cli, ingest, store

MARCH = "2026-03-01T06:00:00Z"
APRIL = "2026-04-02T06:00:00Z"


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    return cli.main(list(argv), out=out, err=err), out.getvalue(), err.getvalue()


def a_run(write, name, stamp, inst="BTC-USDT-SWAP", **fields):
    return [write(f"{name}/sweep.jsonl", [row(inst=inst, trades=1, wins=1, roi=4.5, run_at=stamp, **fields)]),
            write(f"{name}/trades.jsonl", [trade(inst=inst, roi=4.5, reason="tp_full", run_at=stamp,
                                                 **fields)])]


def test_the_views_show_one_commit_even_when_an_ingest_lands_while_they_are_made(tmp_path, write):
    directory = str(tmp_path / "store")
    ingest.ingest(a_run(write, "march", MARCH), directory)
    april = a_run(write, "april", APRIL)
    con = store.connect()
    con.execute(f"SET file_search_path = {store.quote(directory)}")
    statements = [s for s in store.views_sql().split(";\n") if s.strip()]
    read = False
    for statement in statements:
        con.execute(statement)
        if "read_csv(" in statement and not read:
            # The next commit lands after the first reading of the manifest.
            read = True
            ingest.ingest(april, directory)
    stamps = [con.execute(f"SELECT list(DISTINCT run_at ORDER BY run_at) FROM {t}").fetchone()[0]
              for t in store.TABLES]
    assert stamps == [[MARCH], [MARCH]]


@pytest.mark.parametrize("listed", ["/ABS/copy.parquet", "results/run_date=2026-03-01/../../../copy.parquet",
                                    "../copy.parquet", "trades/run_date=2026-03-01/x.parquet"])
def test_a_manifest_edited_to_list_a_file_outside_is_refused_by_history_sql_and_sql(tmp_path, write, listed):
    directory = str(tmp_path / "store")
    ingest.ingest(a_run(write, "march", MARCH), directory)
    stored = next(p for t, _, p in store.manifest(directory) if t == "results")
    shutil.copy(os.path.join(directory, stored), tmp_path / "copy.parquet")
    listed = listed.replace("/ABS", str(tmp_path))
    with open(os.path.join(directory, store.MANIFEST), "a") as f:
        f.write(f"results,2026-03-01,{listed}\n")
    with pytest.raises(duckdb.Error, match="which is not a data file of this store"):
        store.open_views(directory)
    status, out, err = run("--store", directory, "--sql", "SELECT count(*) FROM results")
    assert (status, out) == (1, "") and f"{store.MANIFEST}:6: not a line of a store manifest" in err


# A folder name -> it holds characters that DuckDB's settings or paths treat specially.
NAMES = ["a,b", "it's", "x=1", "sp ace", "50%", "ünï", "semi;colon", "new\nline", "esc\x1bape"]


@pytest.mark.parametrize("name", NAMES)
def test_a_store_of_any_name_reads_its_own_files_only(tmp_path, write, name):
    directory = str(tmp_path / name)
    ingest.ingest(a_run(write, "own", MARCH, inst="OWN-USDT-SWAP"), directory)
    # A neighbouring store whose name is a prefix of this one's.
    neighbour = str(tmp_path / name[:1])
    ingest.ingest(a_run(write, "other", APRIL, inst="OTHER-USDT-SWAP"), neighbour)
    status, out, err = run("--store", directory, "--sql", "SELECT inst_id, run_at FROM results")
    assert (status, err) == (0, "")
    assert out == f"inst_id,run_at\nOWN-USDT-SWAP,{MARCH}\n"
    status, out, err = run("--store", directory, "-o", str(tmp_path / "r.html"))
    assert status == 0 and f"1 run ({MARCH})" in out and APRIL not in out, err


def test_sql_shows_outside_texts_escaped_and_formulas_as_text(tmp_path, write):
    directory = str(tmp_path / "store")
    lines = [row(inst="\x1b]0;owned\x07X-USDT-SWAP", trades=1, wins=1, roi=4.5, run_at=MARCH),
             row(inst="=1+cmd|calc!A0", interval="2h", error="-2+3 \x1b[2J\u202eevil", run_at=MARCH),
             row(inst="@SUM(A1)", interval="30m", trades=1, roi=-1.5, run_at=MARCH, host="+host\twide")]
    ingest.ingest([write("r/sweep.jsonl", lines)], directory)
    status, out, err = run("--store", directory, "--sql",
                           "SELECT inst_id, error, host, realized_roi_pct AS roi, -2.5::DECIMAL(4,1) AS d "
                           "FROM results ORDER BY interval")
    assert (status, err) == (0, "")
    assert out.splitlines() == [
        "inst_id,error,host,roi,d",
        "'@SUM(A1),,'+host\\twide,-1.5,-2.5",
        "\\x1b]0;owned\\aX-USDT-SWAP,,node1,4.5,-2.5",
        "'=1+cmd|calc!A0,'-2+3 \\x1b[2J\\u202eevil,node1,0.0,-2.5",
    ]
    status, out, err = run("--store", directory, "--sql", "SELECT error('\x1b]0;t\x07')")
    assert status == 1 and "\x1b" not in err and "\\x1b]0;t\\a" in err
