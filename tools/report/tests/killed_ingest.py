"""Runs an ingest that kills itself with SIGKILL just before its Nth step
that changes the file system (a folder made, a file renamed or removed, a
sync), as a crash or kill -9 at that point would stop it.

Usage: python killed_ingest.py N LOG STORE PATH...   (N = 0: never killed)
Every step reached is appended to LOG as one line, "call path".
"""

import os
import signal
import sys
from collections.abc import Callable
from typing import Any

from sweep_report import ingest

STEPS = ("mkdir", "replace", "rename", "unlink", "rmdir", "fsync")


def main() -> None:
    kill_at, log, directory, *paths = sys.argv[1:]
    reached = 0

    def watched(name: str, real: Callable[..., Any]) -> Callable[..., Any]:
        def step(*args: Any, **kwargs: Any) -> Any:
            nonlocal reached
            reached += 1
            with open(log, "a", encoding="utf-8") as f:
                f.write(f"{name} {_named(args[0], directory)}\n")
            if reached == int(kill_at):
                os.kill(os.getpid(), signal.SIGKILL)
            return real(*args, **kwargs)
        return step

    for name in STEPS:
        setattr(os, name, watched(name, getattr(os, name)))
    ingest.ingest(paths, directory)


def _named(target: Any, directory: str) -> str:
    """The path a call works on, relative to the store (a descriptor's file
    for fsync)."""
    if isinstance(target, int):
        target = os.readlink(f"/proc/self/fd/{target}")
    path = os.fspath(target)
    if os.path.isabs(path):
        path = os.path.relpath(path, directory)
    return path


if __name__ == "__main__":
    main()
