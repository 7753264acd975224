"""The report's output files (the page, the CSV tables, the verdict), written
whole or not at all, without ever replacing what is not a regular file.

- A new name or a regular file: the text goes to a temporary file in the
  same folder, which is then renamed over the name, so a reader never sees
  half a file.
- A character or block device, a FIFO: written to as it is (`-o /dev/null`
  discards the page and leaves the device); a FIFO waits for its reader.
- A Unix socket: the text is sent over a connection to it.
- A symbolic link: followed to what it names, which then follows the rules
  above (a link to a regular file keeps the link and replaces its target);
  a link to nothing is refused, as writing it would make a file elsewhere.
- A directory or anything else: refused.
"""

import os
import socket
import stat
import tempfile


class OutputError(Exception):
    """An output that could not be written; names the path."""


def target_of(path: str) -> tuple[str, int | None]:
    """Where writing `path` writes (a link followed) and that file's mode,
    None for a name that is not there yet; raises OutputError, naming the
    path, for what this module refuses to write."""
    target = path
    try:
        mode = os.lstat(path).st_mode
        if stat.S_ISLNK(mode):
            target = os.path.realpath(path)
            mode = os.stat(target).st_mode
    except FileNotFoundError:
        if target != path:
            raise OutputError(f"{path}: a symbolic link to nothing ({os.readlink(path)}); "
                              "not followed") from None
        return target, None
    except OSError as e:
        raise OutputError(f"{path}: {e.strerror or e}") from None
    if stat.S_ISDIR(mode):
        raise OutputError(f"{path}: a directory, not a file")
    if not (stat.S_ISREG(mode) or stat.S_ISCHR(mode) or stat.S_ISBLK(mode) or stat.S_ISFIFO(mode)
            or stat.S_ISSOCK(mode)):
        raise OutputError(f"{path}: not a file this report writes to")
    return target, mode


def write(path: str, text: str) -> None:
    """Writes `text` (UTF-8) to `path` by the rules of this module; raises
    OutputError naming the path."""
    data = text.encode("utf-8", errors="replace")
    target, mode = target_of(path)
    if mode is None or stat.S_ISREG(mode):
        _replace(path, target, data)
    elif stat.S_ISSOCK(mode):
        _send(path, target, data)
    else:
        _write_through(path, target, data)


def _replace(path: str, target: str, data: bytes) -> None:
    folder = os.path.dirname(os.path.abspath(target))
    try:
        handle, temporary = tempfile.mkstemp(dir=folder, prefix=".report-")
    except OSError as e:
        raise OutputError(f"{path}: {e.strerror or e}") from None
    try:
        with os.fdopen(handle, "wb") as f:
            f.write(data)
        os.chmod(temporary, 0o666 & ~_umask())
        os.replace(temporary, target)
    except OSError as e:
        os.unlink(temporary)
        raise OutputError(f"{path}: {e.strerror or e}") from None


def _write_through(path: str, target: str, data: bytes) -> None:
    try:
        handle = os.open(target, os.O_WRONLY | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError as e:
        raise OutputError(f"{path}: {e.strerror or e}") from None
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(handle, view):]
    except OSError as e:
        raise OutputError(f"{path}: {e.strerror or e}") from None
    finally:
        os.close(handle)


def _send(path: str, target: str, data: bytes) -> None:
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.connect(target)
            connection.sendall(data)
    except OSError as e:
        raise OutputError(f"{path}: {e.strerror or e}") from None


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask
