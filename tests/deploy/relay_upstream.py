"""A stand-in exchange for the relay tests, on a loopback port of its own.

It answers the program's two requests with a small JSON body that names
the request, framed the way the candle request's instId asks:

  FRAME-LENGTH   Content-Length, the whole body, connection kept
  FRAME-CHUNKED  chunked in three chunks, connection kept
  FRAME-CLOSE    no length: the body, then the connection closed
  FRAME-SHORT    Content-Length ten bytes more than it sends, then closed
  FRAME-BROKEN   chunked, a chunk size that is not hex, then closed
  FRAME-CUT      chunked, closed before the last (empty) chunk
  FRAME-LATER    the first time as FRAME-LENGTH, then without a length
                 and closed halfway through the body

and the instrument list with Content-Length: each FRAME-NAME-USDT-SWAP and
BTC-USDT-SWAP as live USDT swaps, besides ids the program never sweeps (not
live, settled in another currency, of another shape). Every request's header names
and values go to HEADERS_LOG as one JSON object a line; the port it
listens on is written to PORT_FILE (renamed into place).

Usage: relay_upstream.py PORT_FILE HEADERS_LOG
"""

import json
import os
import socket
import socketserver
import sys
import threading
from urllib.parse import parse_qs, urlsplit


FRAMINGS = ("LENGTH", "CHUNKED", "CLOSE", "SHORT", "BROKEN", "CUT", "LATER")
LISTED = [f"FRAME-{f}-USDT-SWAP" for f in FRAMINGS] + ["BTC-USDT-SWAP"]
UNSWEPT = [("OLD-USDT-SWAP", "suspend", "USDT"), ("COIN-USD-SWAP", "live", "BTC"),
           ("lower-USDT-SWAP", "live", "USDT"), ("../X-USDT-SWAP", "live", "USDT")]


def body_for(target: str) -> bytes:
    """The reply body for a request target: valid JSON naming it."""
    data: list[dict[str, str]] = []
    if target.startswith("/api/v5/public/instruments"):
        data = [{"instId": i, "state": "live", "settleCcy": "USDT", "ctType": "linear"}
                for i in LISTED]
        data += [{"instId": i, "state": st, "settleCcy": ccy, "ctType": "linear"}
                 for i, st, ccy in UNSWEPT]
    return json.dumps({"code": "0", "msg": "", "data": data, "asked": target}).encode() + b"\n"


def reply(framing: str, body: bytes) -> tuple[bytes, bool]:
    """The raw reply in `framing`, and whether the connection stays open."""
    head = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
    if framing == "FRAME-CHUNKED":
        third = len(body) // 3
        parts = [body[:third], body[third : 2 * third], body[2 * third :]]
        chunks = b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in parts)
        return head + b"Transfer-Encoding: chunked\r\n\r\n" + chunks + b"0\r\n\r\n", True
    if framing == "FRAME-CLOSE":
        return head + b"Connection: close\r\n\r\n" + body, False
    if framing == "FRAME-SHORT":
        return head + b"Content-Length: %d\r\n\r\n" % (len(body) + 10) + body, False
    if framing == "FRAME-BROKEN":
        half = len(body) // 2
        return (
            head
            + b"Transfer-Encoding: chunked\r\n\r\n"
            + b"%x\r\n%s\r\nzz\r\n%s\r\n0\r\n\r\n" % (half, body[:half], body[half:])
        ), False
    if framing == "FRAME-HALF":
        return head + b"Connection: close\r\n\r\n" + body[: len(body) // 2], False
    if framing == "FRAME-CUT":
        return head + b"Transfer-Encoding: chunked\r\n\r\n" + b"%x\r\n%s\r\n" % (
            len(body),
            body,
        ), False
    return head + b"Content-Length: %d\r\n\r\n" % len(body) + body, True


class Handler(socketserver.StreamRequestHandler):
    """Serves requests on one connection until a reply closes it."""

    lock = threading.Lock()
    headers_log = ""
    seen: set[str] = set()

    def handle(self) -> None:
        while True:
            line = self.rfile.readline(8192)
            if not line:
                return
            target = line.decode("latin-1").split(" ")[1]
            headers: list[list[str]] = []
            while (field := self.rfile.readline(8192)) not in (b"\r\n", b"\n", b""):
                name, _, value = field.decode("latin-1").partition(":")
                headers.append([name.strip(), value.strip()])
            with self.lock, open(self.headers_log, "a", encoding="utf-8") as log:
                log.write(json.dumps({"target": target, "headers": headers}) + "\n")
            query = parse_qs(urlsplit(target).query)
            framing = query.get("instId", ["FRAME-LENGTH"])[0].removesuffix("-USDT-SWAP")
            if framing == "FRAME-LATER":
                with self.lock:
                    framing = "FRAME-HALF" if framing in self.seen else "FRAME-LENGTH"
                    self.seen.add("FRAME-LATER")
            raw, keep = reply(framing, body_for(target))
            self.wfile.write(raw)
            self.wfile.flush()
            if not keep:
                self.connection.shutdown(socket.SHUT_WR)
                return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main() -> None:
    port_file, headers_log = sys.argv[1], sys.argv[2]
    Handler.headers_log = headers_log
    with Server(("127.0.0.1", 0), Handler) as server:
        with open(port_file + ".tmp", "w", encoding="utf-8") as out:
            out.write(f"{server.server_address[1]}\n")
        os.rename(port_file + ".tmp", port_file)
        server.serve_forever()


if __name__ == "__main__":
    main()
