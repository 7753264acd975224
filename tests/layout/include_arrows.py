"""Checks every #include "..." of the program's own code against the arrow
table in docs/architecture.md, the one place the arrows are written.

Usage: include_arrows.py REPOSITORY_ROOT

Prints one line per include that the table does not allow, or that names no
file of the repository, as FILE:LINE: message; exits 1 when there is any,
2 when the table cannot be read, 0 otherwise.
"""

from __future__ import annotations

import re
import sys
from dataclasses import dataclass
from pathlib import Path

ARCHITECTURE = Path("docs/architecture.md")
TABLE_HEADER = re.compile(r"^\|\s*from\s*\|\s*may include\s*\|\s*$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
NAME = re.compile(r"`([^`]+)`")
# Where the checked code lives, and what a quoted include is relative to.
CHECKED = (Path("src/tolvarent"), Path("tools/exchange-sim"), Path("tests/support"))
INCLUDE_ROOTS = {
    "tolvarent": Path("src"),
    "support": Path("tests"),
    "exchange-sim": Path("tools"),
}
SWEEP_TABLES = Path("src/tolvarent/sweep/sweep_tables.h")
UNIT_TESTS = "*_test.cc"


class TableError(Exception):
    """The arrow table is missing or does not read."""


@dataclass(frozen=True)
class Arrows:
    """Who may include whom: each part's allowed targets besides itself."""

    allowed: dict[str, frozenset[str]]
    unit_tests: frozenset[str]  # what a unit test adds to its folder's arrows


def read_arrows(doc: Path) -> Arrows:
    """The arrow table of `doc`: the table headed | from | may include |."""
    lines = doc.read_text(encoding="utf-8").splitlines()
    start = next((i for i, line in enumerate(lines) if TABLE_HEADER.match(line)), None)
    if start is None:
        raise TableError(f"{doc}: no table headed '| from | may include |'")
    allowed: dict[str, frozenset[str]] = {}
    for number, line in enumerate(lines[start + 2 :], start + 3):
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        sources = NAME.findall(cells[0]) if len(cells) == 2 else []
        if len(sources) != 1:
            raise TableError(f"{doc}:{number}: a row names one part and what it may include")
        allowed[sources[0]] = frozenset(NAME.findall(cells[1]))
    unit_tests = allowed.pop(UNIT_TESTS, frozenset())
    unknown = sorted(set().union(*allowed.values(), unit_tests) - allowed.keys())
    if unknown:
        raise TableError(f"{doc}: arrows to parts without a row: {', '.join(unknown)}")
    return Arrows(allowed, unit_tests)


def part_of(path: Path) -> str | None:
    """The part of the map that the repository file `path` belongs to."""
    if path == SWEEP_TABLES:
        return "sweep tables"
    if path.parts[:2] == ("src", "tolvarent") and len(path.parts) > 3:
        return path.parts[2]
    for folder in (Path("tools/exchange-sim"), Path("tests/support")):
        if path.is_relative_to(folder):
            return str(folder)
    return None


def resolve(root: Path, including: Path, name: str) -> Path | None:
    """The repository path that `#include "name"` in `including` reads."""
    first = name.split("/", 1)[0]
    candidates = [including.parent / name]
    if first in INCLUDE_ROOTS:
        candidates.insert(0, INCLUDE_ROOTS[first] / name)
    return next((c for c in candidates if (root / c).is_file()), None)


def check_file(root: Path, path: Path, arrows: Arrows) -> list[str]:
    """One message per include of `path` that the arrows do not allow."""
    source = part_of(path)
    if source not in arrows.allowed:
        return [f"{path}:1: {source or path.parent} has no row in {ARCHITECTURE}"]
    allowed = arrows.allowed[source] | {source}
    if path.match(UNIT_TESTS):
        allowed |= arrows.unit_tests
    problems = []
    text = (root / path).read_text(encoding="utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        target = resolve(root, path, match.group(1))
        if target is None:
            problems.append(f'{path}:{number}: "{match.group(1)}" names no file of the repository')
            continue
        part = part_of(target)
        if part not in allowed:
            problems.append(
                f"{path}:{number}: {source} -> {part or target.parent} is not an arrow "
                f"of {ARCHITECTURE} ({match.group(1)})"
            )
    return problems


def check(root: Path) -> list[str]:
    """Every problem of the repository at `root`, in file order."""
    arrows = read_arrows(root / ARCHITECTURE)
    problems = []
    for folder in CHECKED:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".h", ".cc") and path.is_file():
                problems += check_file(root, path.relative_to(root), arrows)
    return problems


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print("usage: include_arrows.py REPOSITORY_ROOT", file=sys.stderr)
        return 2
    try:
        problems = check(Path(argv[1]))
    except (TableError, OSError) as e:
        print(f"include_arrows: {e}", file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
