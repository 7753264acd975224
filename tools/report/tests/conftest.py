"""Fixtures shared by the report's tests."""

import pytest
from fixtures import compact


@pytest.fixture
def write(tmp_path):
    """write(name, records or raw text lines) -> path of a real file."""

    def writer(name, lines):
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        text = "".join((line if isinstance(line, str) else compact(line)) + "\n" for line in lines)
        path.write_text(text, encoding="utf-8")
        return str(path)

    return writer
