#!/usr/bin/env python3
"""Writes sway's events of the given kinds, one JSON object a line, to standard output, after a
first line "subscribed" once sway has taken the subscription; runs until sway or the caller ends
it. Usage: sway-events.py KIND... (e.g. window workspace); the socket is $SWAYSOCK."""
import json
import os
import socket
import struct
import sys

MAGIC = b"i3-ipc"
SUBSCRIBE = 2


def receive(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise ConnectionError("sway closed the connection")
        data += chunk
    return data


def message(sock):
    header = receive(sock, len(MAGIC) + 8)
    if header[: len(MAGIC)] != MAGIC:
        raise ConnectionError("not sway's framing")
    length, kind = struct.unpack("=II", header[len(MAGIC) :])
    return kind, receive(sock, length)


def main():
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(os.environ["SWAYSOCK"])
    payload = json.dumps(sys.argv[1:]).encode()
    sock.sendall(MAGIC + struct.pack("=II", len(payload), SUBSCRIBE) + payload)
    kind, reply = message(sock)
    if kind != SUBSCRIBE or not json.loads(reply).get("success"):
        print(f"sway-events: sway refused the subscription: {reply!r}", file=sys.stderr)
        return 1
    print("subscribed", flush=True)
    try:
        while True:
            _, event = message(sock)
            print(event.decode(), flush=True)
    except ConnectionError:
        return 0


if __name__ == "__main__":
    sys.exit(main())
