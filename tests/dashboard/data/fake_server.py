#!/usr/bin/env python3
"""Stands in for the dashboard server in the dashboard app's tests.

Records how it was started (arguments, PATH, working directory, pid) in started.json beside itself,
prints one line on each output stream, serves /api/health and a small page, and writes the name of
the signal that ends it to signals.txt. fake-config.json beside it may set:
  "mode": "given" (serve the --port port), "announce" (serve a free port and write it to the port
          file in HOME), "silent" (serve nothing), "exit" (end at once), "fail" (an error
          on standard error and the exit status 3), "killed" (ends by SIGKILL)
  "service": the service name of the health body (default "zel-vora")
"""
import http.server
import json
import os
import signal
import socketserver
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def write_atomically(name, text):
    path = os.path.join(HERE, name)
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main():
    config = {}
    config_path = os.path.join(HERE, "fake-config.json")
    if os.path.exists(config_path):
        with open(config_path) as f:
            config = json.load(f)
    mode = config.get("mode", "given")
    service = config.get("service", "zel-vora")

    write_atomically("started.json", json.dumps({
        "argv": sys.argv,
        "has_path": "PATH" in os.environ,
        "path": os.environ.get("PATH", ""),
        "cwd": os.getcwd(),
        "pid": os.getpid(),
        "marker": os.environ.get("ZV_FAKE_MARKER", ""),
    }))
    print("fake server: standard output", flush=True)
    print("fake server: standard error", file=sys.stderr, flush=True)

    def on_signal(number, _frame):
        with open(os.path.join(HERE, "signals.txt"), "a") as f:
            f.write(signal.Signals(number).name + "\n")
        os._exit(0)

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, on_signal)

    if mode == "exit":
        return
    if mode == "killed":
        os.kill(os.getpid(), signal.SIGKILL)
    if mode == "fail":
        print("zel-vora: cannot open the history: disk I/O error", file=sys.stderr, flush=True)
        sys.exit(3)
    if mode == "silent":
        while True:
            signal.pause()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path == "/api/health":
                body = json.dumps({"status": "ok", "service": service}).encode()
                kind = "application/json"
            else:
                with open(os.path.join(HERE, "hits.txt"), "a") as f:
                    f.write(self.path + "\n")
                body = (b"<!doctype html><html><head><title>Fake dashboard</title></head>"
                        b"<body style='margin:0;color:#fff;font:20px sans-serif'>"
                        b"<div style='background:#22aa44;width:300px;height:120px'>Panel de prueba</div>"
                        b"</body></html>")
                kind = "text/html; charset=utf-8"
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    port = int(sys.argv[sys.argv.index("--port") + 1])
    # as the real server does: a restart right after a crash must not wait for TIME_WAIT
    socketserver.TCPServer.allow_reuse_address = True
    server = socketserver.TCPServer(("127.0.0.1", 0 if mode == "announce" else port), Handler)
    if mode == "announce":
        with open(os.path.join(os.environ["HOME"], ".zel-vora.port"), "w") as f:
            f.write("%d\n" % server.server_address[1])
    server.serve_forever(poll_interval=0.05)


if __name__ == "__main__":
    main()
