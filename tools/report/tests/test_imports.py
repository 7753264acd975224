"""Every import of the package against the arrow table of
docs/architecture.md (headed | module | may import |), the one place the
report's arrows are written: a module imports itself, what its row names,
and nothing else of ours; every module has a row and every row a module."""

import ast
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
ARCHITECTURE = Path("docs/architecture.md")
PACKAGE = Path("tools/report/sweep_report")
HEADER = re.compile(r"^\|\s*module\s*\|\s*may import\s*\|\s*$")
NAME = re.compile(r"`([^`]+)`")


def read_arrows(doc: Path) -> dict[str, set[str]]:
    """The table of `doc`: module -> the modules it may import."""
    lines = doc.read_text(encoding="utf-8").splitlines()
    start = next((n for n, line in enumerate(lines) if HEADER.match(line)), None)
    assert start is not None, f"{doc}: no table headed '| module | may import |'"
    arrows: dict[str, set[str]] = {}
    for number, line in enumerate(lines[start + 2:], start + 3):
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        sources = NAME.findall(cells[0]) if len(cells) == 2 else []
        assert len(sources) == 1, f"{doc}:{number}: a row names one module and what it may import"
        arrows[sources[0]] = set(NAME.findall(cells[1]))
    return arrows


def imports(path: Path) -> list[tuple[int, str]]:
    """(line, module of the package) for each import in `path`, wherever it
    stands (in a function, under try)."""
    found = []
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"), str(path))):
        if isinstance(node, ast.ImportFrom):
            inside = node.level == 1 or (node.level == 0 and node.module is not None
                                         and node.module.split(".")[0] == "sweep_report")
            if not inside:
                continue
            parts = (node.module or "").split(".")
            if node.level == 0:
                parts = parts[1:]
            if parts and parts[0]:
                found.append((node.lineno, parts[0]))
            else:
                found += [(node.lineno, alias.name) for alias in node.names]
        elif isinstance(node, ast.Import):
            found += [(node.lineno, alias.name.split(".")[1]) for alias in node.names
                      if alias.name.startswith("sweep_report.")]
    return found


def check(root: Path) -> list[str]:
    """One line per import the table does not allow, per module without a
    row and per row without a module."""
    arrows = read_arrows(root / ARCHITECTURE)
    modules = sorted((root / PACKAGE).glob("*.py"))
    names = {path.stem for path in modules} - {"__init__"}
    problems = [f"{ARCHITECTURE}: a row for {name}, which is no module of the package"
                for name in sorted(arrows.keys() - names)]
    for path in modules:
        source = path.stem
        if source == "__init__":
            continue
        if source not in arrows:
            problems.append(f"{PACKAGE / path.name}:1: {source} has no row in {ARCHITECTURE}")
            continue
        for line, target in imports(path):
            if target != source and target not in arrows[source]:
                problems.append(f"{PACKAGE / path.name}:{line}: {source} -> {target} is not an "
                                f"arrow of {ARCHITECTURE}")
    return problems


def test_the_package_imports_only_along_the_arrows_of_the_map():
    assert check(ROOT) == []


TABLE = """# Map

| module | may import |
|---|---|
| `records` | nothing of ours |
| `figures` | `records` |
| `words` | `figures` |
| `terminal` | `figures`, `words` |
| `page` | `figures`, `words` |
"""

GOOD = {
    "records.py": "import math\n",
    "figures.py": "from . import records\nfrom .records import x\n",
    "words.py": "from .figures import Figures\n",
    "terminal.py": "from . import figures, words\n",
    "page.py": "def f():\n    from sweep_report import words\n",
}


@pytest.mark.parametrize("files, table, problems", [
    ({}, TABLE, []),
    # One output reaching into another, however the import is written.
    ({"page.py": "from . import figures\nfrom . import terminal\n"}, TABLE,
     ["page.py:2: page -> terminal"]),
    ({"page.py": "from .terminal import label\n"}, TABLE, ["page.py:1: page -> terminal"]),
    ({"page.py": "try:\n    import sweep_report.terminal\nexcept ImportError:\n    pass\n"},
     TABLE, ["page.py:2: page -> terminal"]),
    ({"page.py": "def f():\n    from sweep_report.terminal import x\n"}, TABLE,
     ["page.py:2: page -> terminal"]),
    # An arrow pointing back up.
    ({"records.py": "from . import words\n"}, TABLE, ["records.py:1: records -> words"]),
    # A module the map does not know, a row of a module that is gone.
    ({"sheets.py": "from . import figures\n"}, TABLE, ["sheets.py:1: sheets has no row"]),
    ({}, TABLE + "| `gone` | `records` |\n", ["a row for gone"]),
])
def test_the_import_check_names_each_import_off_the_map(tmp_path, files, table, problems):
    (tmp_path / ARCHITECTURE).parent.mkdir(parents=True)
    (tmp_path / ARCHITECTURE).write_text(table)
    package = tmp_path / PACKAGE
    package.mkdir(parents=True)
    (package / "__init__.py").write_text("")
    for name, text in {**GOOD, **files}.items():
        (package / name).write_text(text)
    found = check(tmp_path)
    assert len(found) == len(problems), found
    for line, expected in zip(found, problems):
        assert expected in line, (line, expected)
