#!/usr/bin/env python3
"""A pointer for a compositor that has none: moves and clicks through a VNC server (wayvnc) that
feeds its input to the compositor as a virtual pointer and keyboard.

Usage: vnc-pointer.py PORT [--scale N] ACTION...
  --scale N         X, Y below are in the compositor's layout and the output has N pixels to
                    each of its units (the VNC server speaks in the output's pixels)
  move X Y          the pointer to X, Y (the output's pixels)
  click X Y [B]     moves there and presses and releases button B (1 left, 3 right; 1 unless given)
  key NAME          presses and releases a key (Escape, Return, Down, Tab, or one character)
  wait MS           waits, between actions of one run
Exit 0 when every action was sent, 1 when the server could not be reached or refused the session.
"""
import socket
import struct
import sys
import time

KEYSYMS = {"Escape": 0xFF1B, "Return": 0xFF0D, "Down": 0xFF54, "Up": 0xFF52, "Tab": 0xFF09}


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("the server closed the connection")
        data += chunk
    return data


def handshake(sock):
    version = recv_exact(sock, 12)
    if not version.startswith(b"RFB "):
        raise ConnectionError(f"not a VNC server: {version!r}")
    sock.sendall(b"RFB 003.008\n")
    (count,) = struct.unpack("B", recv_exact(sock, 1))
    if count == 0:
        (length,) = struct.unpack(">I", recv_exact(sock, 4))
        raise ConnectionError(recv_exact(sock, length).decode(errors="replace"))
    types = recv_exact(sock, count)
    if 1 not in types:
        raise ConnectionError(f"the server asks for authentication (security types {list(types)})")
    sock.sendall(b"\x01")
    (result,) = struct.unpack(">I", recv_exact(sock, 4))
    if result != 0:
        raise ConnectionError("the server refused the session")
    # shared: other clients stay connected
    sock.sendall(b"\x01")
    width, height = struct.unpack(">HH", recv_exact(sock, 4))
    recv_exact(sock, 16)
    (length,) = struct.unpack(">I", recv_exact(sock, 4))
    recv_exact(sock, length)
    return width, height


def pointer(sock, mask, x, y):
    sock.sendall(struct.pack(">BBHH", 5, mask, x, y))


def key(sock, keysym, down):
    sock.sendall(struct.pack(">BBxxI", 4, 1 if down else 0, keysym))


def main():
    port = int(sys.argv[1])
    actions = sys.argv[2:]
    scale = 1
    if actions[:1] == ["--scale"]:
        scale = int(actions[1])
        actions = actions[2:]
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        handshake(sock)
    except (OSError, ConnectionError) as error:
        print(f"vnc-pointer: {error}", file=sys.stderr)
        return 1
    x = y = 0
    i = 0
    while i < len(actions):
        action = actions[i]
        if action == "move":
            x, y = int(actions[i + 1]) * scale, int(actions[i + 2]) * scale
            pointer(sock, 0, x, y)
            i += 3
        elif action == "click":
            x, y = int(actions[i + 1]) * scale, int(actions[i + 2]) * scale
            i += 3
            button = 1
            if i < len(actions) and actions[i].isdigit():
                button = int(actions[i])
                i += 1
            # the pointer arrives in a few steps, as a hand's does (XWayland takes the first
            # press after a bare jump onto an X11 window for one elsewhere), then the button
            # goes down and up
            for step in (6, 3, 0):
                pointer(sock, 0, max(0, x - step), max(0, y - step))
                time.sleep(0.03)
            pointer(sock, 1 << (button - 1), x, y)
            time.sleep(0.05)
            pointer(sock, 0, x, y)
        elif action == "key":
            name = actions[i + 1]
            keysym = KEYSYMS.get(name, ord(name[0]) if len(name) == 1 else None)
            if keysym is None:
                print(f"vnc-pointer: unknown key {name}", file=sys.stderr)
                return 1
            key(sock, keysym, True)
            time.sleep(0.03)
            key(sock, keysym, False)
            i += 2
        elif action == "wait":
            time.sleep(int(actions[i + 1]) / 1000)
            i += 2
        else:
            print(f"vnc-pointer: unknown action {action}", file=sys.stderr)
            return 1
    # the server reads what was sent before the connection goes
    time.sleep(0.1)
    sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
