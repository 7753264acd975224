"""The store's own files, reached only through folders it opened itself.

Every open, create, rename and remove inside a store is relative to the
descriptor of the folder it happens in, and opens with O_NOFOLLOW (creates
with O_EXCL too), so no link planted in a store can lead a write or a
removal outside it. Before an ingest changes anything, `refuse_strangers`
walks the store and refuses, by name, a link or a special file (FIFO,
device, socket) where the store keeps its files.
"""

import os
import shutil
import stat
from collections.abc import Iterator
from contextlib import contextmanager

# What a store keeps at its top, besides the table folders (see store.py):
# files, and the folder of an ingest's files before its commit.
TOP_FILES = ("manifest.csv", "manifest.csv.new", "history.sql", "history.sql.new", ".lock")
STAGING = ".staging"
_NO_LINK = os.O_NOFOLLOW | os.O_CLOEXEC


class StoreError(Exception):
    """A store directory that cannot be used, or a store with nothing in it;
    an entry that is not what the store keeps there is named."""


def kind(mode: int) -> str:
    if stat.S_ISLNK(mode):
        return "a symbolic link"
    if stat.S_ISFIFO(mode):
        return "a FIFO"
    if stat.S_ISSOCK(mode):
        return "a socket"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    if stat.S_ISDIR(mode):
        return "a folder"
    return "a file"


def refusal(path: str, mode: int, wanted: str) -> StoreError:
    return StoreError(f"{path}: not {wanted} but {kind(mode)}; the store uses only entries it "
                      "made itself, so nothing was changed (remove it, or rebuild the store by "
                      "ingesting the JSON lines into a new one)")


class Folder:
    """An open folder of the store: its descriptor and, for messages, its path."""

    def __init__(self, descriptor: int, path: str) -> None:
        self.fd, self.path = descriptor, path

    def close(self) -> None:
        os.close(self.fd)

    def __enter__(self) -> "Folder":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def at(self, name: str) -> str:
        return os.path.join(self.path, name)

    def mode(self, name: str) -> int | None:
        """The entry's mode, not following a link; None when there is none."""
        try:
            return os.stat(name, dir_fd=self.fd, follow_symlinks=False).st_mode
        except FileNotFoundError:
            return None

    def sub(self, name: str, create: bool = False) -> "Folder":
        """The folder `name` in this one, made first when `create` and missing.
        StoreError when `name` is a link or not a folder."""
        if create and self.mode(name) is None:
            os.mkdir(name, dir_fd=self.fd)
        try:
            descriptor = os.open(name, os.O_RDONLY | os.O_DIRECTORY | _NO_LINK, dir_fd=self.fd)
        except OSError:
            mode = self.mode(name)
            if mode is not None and not stat.S_ISDIR(mode):
                raise refusal(self.at(name), mode, "a folder") from None
            raise
        return Folder(descriptor, self.at(name))

    def names(self) -> list[str]:
        """The entries' names, sorted."""
        return sorted(os.listdir(self.fd))

    def read(self, name: str) -> bytes:
        """A regular file's bytes; StoreError for anything else."""
        try:
            descriptor = os.open(name, os.O_RDONLY | os.O_NONBLOCK | _NO_LINK, dir_fd=self.fd)
        except OSError:
            mode = self.mode(name)
            if mode is not None and not stat.S_ISREG(mode):
                raise refusal(self.at(name), mode, "a regular file") from None
            raise
        mode = os.fstat(descriptor).st_mode
        if not stat.S_ISREG(mode):
            os.close(descriptor)
            raise refusal(self.at(name), mode, "a regular file")
        with os.fdopen(descriptor, "rb") as f:
            return f.read()

    def open_lock(self, name: str) -> int:
        """A descriptor of the lock file `name`, made when missing, never
        truncated."""
        try:
            return os.open(name, os.O_RDWR | os.O_CREAT | _NO_LINK, 0o666, dir_fd=self.fd)
        except OSError:
            mode = self.mode(name)
            if mode is not None and not stat.S_ISREG(mode):
                raise refusal(self.at(name), mode, "a regular file") from None
            raise

    def write_new(self, name: str, data: bytes) -> None:
        """Creates the file `name`, which must not exist, with `data`, synced."""
        descriptor = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | _NO_LINK, 0o666,
                             dir_fd=self.fd)
        with os.fdopen(descriptor, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())

    def replace(self, name: str, data: bytes, new: str) -> None:
        """Writes `data` as the file `name` in one step a crash cannot split:
        written as `name + new`, synced, renamed over `name`, the rename synced."""
        self.remove(name + new)
        try:
            self.write_new(name + new, data)
            self.rename(name + new, self, name)
        except OSError:
            self.remove(name + new)
            raise
        self.sync()

    def rename(self, name: str, into: "Folder", new_name: str) -> None:
        os.replace(name, new_name, src_dir_fd=self.fd, dst_dir_fd=into.fd)

    def remove(self, name: str) -> None:
        """Removes the file (or link) `name` if there is one; never what a link names."""
        try:
            os.unlink(name, dir_fd=self.fd)
        except FileNotFoundError:
            pass

    def remove_entry(self, name: str) -> None:
        """Removes the file or empty folder `name`."""
        if stat.S_ISDIR(self.mode(name) or 0):
            os.rmdir(name, dir_fd=self.fd)
        else:
            self.remove(name)

    def remove_tree(self, name: str) -> None:
        """Removes the folder `name` and all in it, without following links."""
        if self.mode(name) is not None:
            shutil.rmtree(name, dir_fd=self.fd)

    def sync_file(self, name: str) -> None:
        descriptor = os.open(name, os.O_RDONLY | _NO_LINK, dir_fd=self.fd)
        try:
            os.fsync(descriptor)
        finally:
            os.close(descriptor)

    def sync(self) -> None:
        os.fsync(self.fd)


def open_store(directory: str) -> Folder:
    """The store's own folder (an absolute real path)."""
    return Folder(os.open(directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC), directory)


@contextmanager
def opened(directory: str, *names: str, create: bool = False) -> Iterator[Folder]:
    """The folder DIRECTORY/NAME/..., each step opened without following a link."""
    folders = [open_store(directory)]
    try:
        for name in names:
            folders.append(folders[-1].sub(name, create))
        yield folders[-1]
    finally:
        for folder in folders:
            folder.close()


def refuse_strangers(directory: str, tables: tuple[str, ...]) -> None:
    """StoreError naming the first link or special file where the store
    keeps its files: its top files, its table folders and the staging
    folder, all the way down. Other entries at its top are not its own and
    are left alone."""
    with open_store(directory) as top:
        for name in TOP_FILES:
            mode = top.mode(name)
            if mode is not None and not stat.S_ISREG(mode):
                raise refusal(top.at(name), mode, "a regular file")
        for name in (*tables, STAGING):
            mode = top.mode(name)
            if mode is None:
                continue
            if not stat.S_ISDIR(mode):
                raise refusal(top.at(name), mode, "a folder")
            _refuse_below(top, name)


def _refuse_below(top: Folder, start: str) -> None:
    """Walks the folder `start` of `top` without recursion (a planted tree may
    be deep), each folder opened by its path below `top` whose folders are
    already known to be no links."""
    pending = [start]
    while pending:
        relative = pending.pop()
        descriptor = os.open(relative, os.O_RDONLY | os.O_DIRECTORY | _NO_LINK, dir_fd=top.fd)
        try:
            with os.scandir(descriptor) as entries:
                for entry in entries:
                    mode = entry.stat(follow_symlinks=False).st_mode
                    if stat.S_ISDIR(mode):
                        pending.append(os.path.join(relative, entry.name))
                    elif not stat.S_ISREG(mode):
                        raise refusal(top.at(os.path.join(relative, entry.name)), mode,
                                       "a folder or a Parquet file")
        finally:
            os.close(descriptor)
