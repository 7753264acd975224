"""Holds COUNT idle TCP connections from SOURCE to 127.0.0.1:PORT, each
with a request line and no end of its headers, as a flood of half-open
clients would; writes READY_FILE once all are open and holds them for at
most SECONDS (or until killed).
Usage: relay_idle.py SOURCE PORT COUNT SECONDS READY_FILE
"""
import socket
import sys
import time


def main() -> None:
    source, port, count, seconds, ready = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
        float(sys.argv[4]), sys.argv[5]
    held = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET /api/v5/public/instruments?instType=SWAP HTTP/1.1\r\n")
        held.append(s)
    with open(ready, "w", encoding="utf-8") as out:
        out.write(f"{len(held)}\n")
    time.sleep(seconds)


if __name__ == "__main__":
    main()
