"""The real program against an exchange that answers what the real one may:
301 rows for limit=300 and a 70 KB instrument id. Whatever the program
writes from them, the report and ingest read. Runs when the checkout's
build holds the test build of the program (build/bin/tolvarent-e2e)."""

import http.server
import io
import json
import os
import random
import subprocess
import threading
import urllib.parse

import pytest

from sweep_report import cli, reading

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
PROGRAM = os.path.join(ROOT, "build", "bin", "tolvarent-e2e")
LONG_ID = "L" * 70_000 + "-USDT-SWAP"


def candles(rows, seed):
    """`rows` one-minute candles of a random walk, newest first as the exchange gives them."""
    rng = random.Random(seed)
    price, out = 100.0, []
    for i in range(rows):
        step = price * rng.uniform(-0.01, 0.01)
        high, low = max(price, price + step) * 1.002, min(price, price + step) * 0.998
        out.append([str(1_717_000_000_000 + i * 60_000), f"{price:.4f}", f"{high:.4f}", f"{low:.4f}",
                    f"{price + step:.4f}", "1000"])
        price += step
    return out[::-1]


class Exchange(http.server.BaseHTTPRequestHandler):
    """The instrument list (a short id and a 70 KB one) and 301 rows for every candle request."""

    def do_GET(self):  # noqa: N802 (the server's name)
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/api/v5/public/instruments":
            data = [{"instType": "SWAP", "instId": i, "state": "live", "settleCcy": "USDT",
                     "ctType": "linear"} for i in ("BTC-USDT-SWAP", LONG_ID)]
        else:
            data = candles(301, len(url.query))
        body = json.dumps({"code": "0", "msg": "", "data": data}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture
def exchange():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Exchange)
    server.max_request_line = 1 << 20
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


@pytest.mark.skipif(not os.access(PROGRAM, os.X_OK), reason="no test build of the program (build/bin)")
def test_what_the_program_writes_from_such_replies_is_read(tmp_path, exchange):
    out, trades = tmp_path / "run" / "sweep-0.jsonl", tmp_path / "run" / "trades-0.jsonl"
    out.parent.mkdir()
    done = subprocess.run([PROGRAM, "-out", str(out), "-trades-out", str(trades)],
                          env={**os.environ, "TOLVARENT_E2E_ORIGIN": exchange}, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = out.read_bytes().splitlines()
    assert any(b'"candles":301' in line for line in lines)
    assert max(map(len, lines)) > 70_000 > 1 << 16 and max(map(len, lines)) < reading.MAX_LINE_BYTES
    for argv in (["-o", str(tmp_path / "r.html"), str(out.parent)],
                 ["--ingest", str(out.parent), "--store", str(tmp_path / "store")],
                 ["--store", str(tmp_path / "store"), "-o", str(tmp_path / "s.html")]):
        err = io.StringIO()
        assert cli.main(argv, out=io.StringIO(), err=err) == 0, err.getvalue()[:500]
