"""Runs ingests that kill themselves with SIGKILL just before their Nth
step that changes the file system (a folder made, a file renamed or
removed, a sync), as a crash or kill -9 at that point would stop them.

Usage: python killed_ingest.py PLAN PATH...
PLAN holds one ingest a line, "N<TAB>STORE<TAB>LOG" (N = 0: never killed);
each is run in a process forked from this one (the modules are imported
once), into STORE, logging every step it reaches to LOG as "call path".
Prints "N STATUS" a line: 0 done, -9 killed, else the ingest failed.
"""

import os
import signal
import sys
import traceback
from collections.abc import Callable
from typing import Any

from sweep_report import ingest

STEPS = ("mkdir", "replace", "rename", "unlink", "rmdir", "fsync")


def main() -> None:
    plan, *paths = sys.argv[1:]
    with open(plan, encoding="utf-8") as f:
        runs = [line.rstrip("\n").split("\t") for line in f]
    for kill_at, directory, log in runs:
        sys.stdout.flush()
        child = os.fork()
        if child == 0:
            status = 0
            try:
                _watch(int(kill_at), directory, log)
                ingest.ingest(paths, directory)
            except BaseException:
                traceback.print_exc()
                status = 1
            sys.stderr.flush()
            os._exit(status)
        _, waited = os.waitpid(child, 0)
        print(kill_at, -os.WTERMSIG(waited) if os.WIFSIGNALED(waited) else os.WEXITSTATUS(waited))


def _watch(kill_at: int, directory: str, log: str) -> None:
    """Makes each step of this process count, log and, at `kill_at`, kill."""
    reached = 0

    def watched(name: str, real: Callable[..., Any]) -> Callable[..., Any]:
        def step(*args: Any, **kwargs: Any) -> Any:
            nonlocal reached
            reached += 1
            with open(log, "a", encoding="utf-8") as f:
                f.write(f"{name} {_named(args[0], directory)}\n")
            if reached == kill_at:
                os.kill(os.getpid(), signal.SIGKILL)
            return real(*args, **kwargs)
        return step

    for name in STEPS:
        setattr(os, name, watched(name, getattr(os, name)))


def _named(target: Any, directory: str) -> str:
    """The path a call works on, relative to the store (a descriptor's file
    for fsync)."""
    if isinstance(target, int):
        target = os.readlink(f"/proc/self/fd/{target}")
    path = os.fspath(target)
    return os.path.relpath(path, directory) if os.path.isabs(path) else path


if __name__ == "__main__":
    main()
