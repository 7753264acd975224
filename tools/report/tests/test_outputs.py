"""Each output of the report (-o, --csv, --stats-json, --forward-csv) replaces
only a regular file or a new name; a device, a FIFO or a socket is written
to as it is, a link is followed to what it names, a link to nothing and a
directory are refused with a message naming the path."""

import io
import os
import re
import socket
import stat
import threading

import pytest
from fixtures import row

from sweep_report import cli, page

OPTIONS = ["-o", "--csv", "--stats-json", "--forward-csv"]


@pytest.fixture
def sweep(write):
    return write("run/sweep.jsonl", [row(inst=f"I{i}-USDT-SWAP", trades=2, wins=1, roi=1.5 + i, dd=1)
                                     for i in range(3)])


def report(sweep, folder, option, target):
    """Runs the report with `option` pointed at `target` (the other outputs in
    `folder`); (status, what it printed on standard error)."""
    argv = ["--forward", "-o", str(folder / "page.html"), sweep]
    if option == "-o":
        argv[2] = str(target)
    else:
        argv += [option, str(target)]
    err = io.StringIO()
    return cli.main(argv, out=io.StringIO(), err=err), err.getvalue()


def reference(sweep, folder, option):
    """The bytes the option writes to a regular file."""
    path = folder / ("reference-" + option.strip("-"))
    assert report(sweep, folder, option, path)[0] == 0
    return path.read_bytes()


def same_page(got: bytes, expected: bytes) -> bool:
    """Whether a page written to a FIFO or socket, which holds plotly.js
    itself, is the page a regular file gets, which loads it from beside it."""
    inline = f"<script>{page.plotly_js()}</script>\n"
    loaded = f'<script src="{page.PLOTLY_FILE}"></script>\n'

    def bare(text: str) -> str:
        text = text.replace(inline, "").replace(loaded, "")
        return re.sub(r"plotly\.js did not load[^<]*", "plotly.js did not load", text)
    return inline in got.decode() and bare(got.decode()) == bare(expected.decode())


def reader(read, opened):
    """A thread that collects what `opened()` gives until its end."""
    got = bytearray()

    def run():
        with opened() as f:
            got.extend(read(f))
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread, got


@pytest.mark.parametrize("option", OPTIONS)
def test_a_device_is_written_to_and_left_a_device(sweep, tmp_path, option):
    if os.geteuid() != 0:
        pytest.skip("making a device node needs root")
    null = tmp_path / "null"
    os.mknod(null, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    status, err = report(sweep, tmp_path, option, null)
    assert (status, err) == (0, "")
    after = os.lstat(null)
    assert stat.S_ISCHR(after.st_mode) and after.st_rdev == os.makedev(1, 3)
    assert not [n for n in os.listdir(tmp_path) if n.startswith(".report-")]


@pytest.mark.parametrize("option", OPTIONS)
def test_a_fifo_and_a_socket_get_the_bytes_a_file_gets(sweep, tmp_path, option):
    expected = reference(sweep, tmp_path, option)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    thread, got = reader(lambda f: f.read(), lambda: open(fifo, "rb"))
    assert report(sweep, tmp_path, option, fifo) == (0, "")
    thread.join(10)
    assert (same_page(bytes(got), expected) if option == "-o" else bytes(got) == expected)
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)

    path = str(tmp_path / "sock")
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)

    def receive(connection):
        data = bytearray()
        while chunk := connection.recv(65536):
            data += chunk
        return data
    thread, got = reader(receive, lambda: server.accept()[0])
    assert report(sweep, tmp_path, option, path) == (0, "")
    thread.join(10)
    server.close()
    assert (same_page(bytes(got), expected) if option == "-o" else bytes(got) == expected)
    assert stat.S_ISSOCK(os.lstat(path).st_mode)


@pytest.mark.parametrize("option", OPTIONS)
def test_a_link_is_followed_to_its_file_and_stays_a_link(sweep, tmp_path, option):
    expected = reference(sweep, tmp_path, option)
    (tmp_path / "elsewhere").mkdir()
    target = tmp_path / "elsewhere" / "kept"
    target.write_text("old")
    link = tmp_path / "link"
    link.symlink_to(target)
    assert report(sweep, tmp_path, option, link) == (0, "")
    assert os.path.islink(link) and target.read_bytes() == expected


# name -> (make the target in the folder, what the refusal says)
REFUSED = {
    "a link to nothing": (lambda p: p.symlink_to(p.parent / "absent" / "x"), "a symbolic link to nothing"),
    "a directory": (lambda p: p.mkdir(), "a directory, not a file"),
    "a link to a directory": (lambda p: (p.parent / "d").mkdir() or p.symlink_to(p.parent / "d"),
                              "a directory, not a file"),
    "a folder that does not exist": (lambda p: None, "No such file or directory"),
}


@pytest.mark.parametrize("option", OPTIONS)
@pytest.mark.parametrize("case", REFUSED)
def test_what_cannot_be_an_output_is_refused_and_nothing_made(sweep, tmp_path, option, case):
    make, said = REFUSED[case]
    target = tmp_path / "out" if case != "a folder that does not exist" else tmp_path / "no" / "out"
    make(target)
    before = sorted(os.listdir(tmp_path))
    status, err = report(sweep, tmp_path, option, target)
    assert status == 1 and err.startswith(f"report: {target}: ") and said in err
    assert not os.path.exists(tmp_path / "absent")
    assert sorted(os.listdir(tmp_path)) == before
