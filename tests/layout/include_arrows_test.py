"""The include check on small made-up repositories: what it allows, what it
refuses and how it says so."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

CHECKER = Path(__file__).with_name("include_arrows.py")

TABLE = """# Map

| from | may include |
|---|---|
| `common` | nothing of ours |
| `sweep tables` | nothing of ours |
| `sweep` | `sweep tables`, `common` |
| `tools/exchange-sim` | `sweep tables`, `common` |
| `tests/support` | `sweep`, `common` |
| `*_test.cc` | `tests/support` |
"""

# Every repository starts with these files; a case adds or replaces some.
BASE = {
    "docs/architecture.md": TABLE,
    "src/tolvarent/common/error.h": "#pragma once\n",
    "src/tolvarent/sweep/sweep_tables.h": "#pragma once\n#include <array>\n",
    "src/tolvarent/sweep/driver.h": (
        '#include "tolvarent/common/error.h"\n#include "tolvarent/sweep/sweep_tables.h"\n'
    ),
    "tools/exchange-sim/generator.cc": (
        '#include "exchange-sim/generator.h"\n#include "tolvarent/sweep/sweep_tables.h"\n'
    ),
    "tools/exchange-sim/generator.h": "#pragma once\n",
    "tests/support/files.h": '#include "tolvarent/sweep/driver.h"\n',
}


def run(tmp_path: Path, files: dict[str, str]) -> subprocess.CompletedProcess[str]:
    for name, text in {**BASE, **files}.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    return subprocess.run(
        [sys.executable, str(CHECKER), str(tmp_path)],
        capture_output=True,
        text=True,
        check=False,
    )


@pytest.mark.parametrize(
    "files",
    [
        {},
        {"src/tolvarent/sweep/driver_test.cc": '#include "support/files.h"\n'},
        {
            "src/tolvarent/common/clock.cc": '#include "clock.h"\n',
            "src/tolvarent/common/clock.h": "",
        },
        {
            "src/tolvarent/common/x.cc": (
                '// #include "tolvarent/sweep/driver.h"\n#include <vector>\n'
            )
        },
    ],
    ids=["as mapped", "unit test uses support", "relative include", "comments and <> ignored"],
)
def test_allowed_includes_pass(tmp_path: Path, files: dict[str, str]) -> None:
    result = run(tmp_path, files)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


@pytest.mark.parametrize(
    ("files", "message"),
    [
        (
            {"src/tolvarent/common/safe_text.cc": '\n#include "tolvarent/sweep/driver.h"\n'},
            "src/tolvarent/common/safe_text.cc:2: common -> sweep is not an arrow of "
            "docs/architecture.md (tolvarent/sweep/driver.h)",
        ),
        (
            {"src/tolvarent/sweep/sweep_tables.h": '#include "tolvarent/common/error.h"\n'},
            "src/tolvarent/sweep/sweep_tables.h:1: sweep tables -> common is not an arrow of "
            "docs/architecture.md (tolvarent/common/error.h)",
        ),
        (
            {"tools/exchange-sim/server.cc": '#include "tolvarent/sweep/driver.h"\n'},
            "tools/exchange-sim/server.cc:1: tools/exchange-sim -> sweep is not an arrow of "
            "docs/architecture.md (tolvarent/sweep/driver.h)",
        ),
        (
            {"src/tolvarent/sweep/driver.cc": '#include "support/files.h"\n'},
            "src/tolvarent/sweep/driver.cc:1: sweep -> tests/support is not an arrow of "
            "docs/architecture.md (support/files.h)",
        ),
        (
            {"src/tolvarent/common/a.cc": '#include "tolvarent/common/missing.h"\n'},
            'src/tolvarent/common/a.cc:1: "tolvarent/common/missing.h" names no file of the '
            "repository",
        ),
        (
            {"src/tolvarent/console/terminal.h": "#pragma once\n"},
            "src/tolvarent/console/terminal.h:1: console has no row in docs/architecture.md",
        ),
    ],
    ids=[
        "forbidden arrow",
        "tables use nothing",
        "simulator",
        "support in a library",
        "no file",
        "folder without a row",
    ],
)
def test_refused_includes_name_file_line_and_arrow(
    tmp_path: Path, files: dict[str, str], message: str
) -> None:
    result = run(tmp_path, files)
    assert (result.returncode, result.stdout) == (1, message + "\n")


@pytest.mark.parametrize(
    ("doc", "message"),
    [
        ("# Map\n\nno table here\n", "no table headed '| from | may include |'"),
        (
            TABLE.replace("| `sweep` | `sweep tables`, `common` |", "| `sweep` |"),
            "docs/architecture.md:7: a row names one part and what it may include",
        ),
        (
            TABLE.replace(
                "`sweep tables`, `common` |\n| `tools", "`sweep tables`, `comon` |\n| `tools"
            ),
            "arrows to parts without a row: comon",
        ),
    ],
    ids=["no table", "broken row", "unknown part"],
)
def test_a_table_that_does_not_read_is_refused(tmp_path: Path, doc: str, message: str) -> None:
    result = run(tmp_path, {"docs/architecture.md": doc})
    assert result.returncode == 2
    assert result.stdout == ""
    assert result.stderr.startswith("include_arrows: ") and message in result.stderr
