"""A real Prometheus scrapes the dashboard server from another network namespace (another machine,
as far as either can tell): over TLS, once with the bearer token and once without; promtool
checks the exposition."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

import netpeer
import zvtest
from test_remote import hashed, make_certificate
from zvtest import ServerProcess

LOCAL, PEER = "10.78.0.1/24", "10.78.0.2/24"
PROMETHEUS_PORT = 9090


class PrometheusTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def api(self, peer, path, **params):
        url = "http://%s:%d/api/v1/%s?%s" % (peer.peer_address, PROMETHEUS_PORT, path, urllib.parse.urlencode(params))
        with urllib.request.urlopen(url, timeout=5) as r:
            return json.loads(r.read())["data"]

    def test_scrapes_across_namespaces_with_and_without_the_token(self):
        with netpeer.PeerNamespace(LOCAL, PEER) as peer:
            cert, key = make_certificate(self.tmp, peer.local_address)
            token = os.path.join(self.tmp, "token")
            with open(token, "w") as f:
                f.write("fleet-token-0123456789")
            auth = os.path.join(self.tmp, "credentials")
            with open(auth, "w") as f:
                f.write("bearer %s\n" % hashed("fleet-token-0123456789"))
            with ServerProcess(args=["--bind", peer.local_address, "--allow", PEER, "--auth-file", auth,
                                     "--tls-cert", cert, "--tls-key", key]) as s:
                s.stats_when(lambda st: st["live"])
                target = "%s:%d" % (peer.local_address, s.port)
                config = os.path.join(self.tmp, "prometheus.yml")
                jobs = []
                for job, with_token in (("with-token", True), ("without-token", False)):
                    lines = ["  - job_name: %s" % job, "    scheme: https", "    scrape_interval: 1s",
                             "    scrape_timeout: 900ms",
                             "    tls_config:", "      ca_file: %s" % cert]
                    if with_token:
                        lines += ["    authorization:", "      credentials_file: %s" % token]
                    lines += ["    static_configs:", "      - targets: ['%s']" % target]
                    jobs.append("\n".join(lines))
                with open(config, "w") as f:
                    f.write("global:\n  scrape_interval: 1s\nscrape_configs:\n" + "\n".join(jobs) + "\n")
                log = open(os.path.join(self.tmp, "prometheus.log"), "wb")
                self.addCleanup(log.close)
                prom = peer.popen(["prometheus", "--config.file=" + config,
                                   "--storage.tsdb.path=" + os.path.join(self.tmp, "data"),
                                   "--web.listen-address=%s:%d" % (peer.peer_address, PROMETHEUS_PORT)],
                                  stdout=log, stderr=log)
                try:
                    def targets():
                        try:
                            active = self.api(peer, "targets")["activeTargets"]
                        except OSError:
                            return None
                        health = {t["labels"]["job"]: t for t in active}
                        done = len(health) == 2 and all(t["health"] != "unknown" for t in health.values())
                        return health if done else None

                    health = zvtest.wait_for(targets, timeout=60, interval=0.5)
                    if health is None:
                        with open(log.name, "rb") as f:
                            self.fail("Prometheus never scraped: %r" % f.read()[-3000:])
                    self.assertEqual(health["with-token"]["health"], "up", health["with-token"]["lastError"])
                    self.assertEqual(health["without-token"]["health"], "down")
                    self.assertIn("401", health["without-token"]["lastError"])

                    def series(query):
                        result = self.api(peer, "query", query=query)["result"]
                        return result or None

                    up = zvtest.wait_for(lambda: series('zelvora_up{job="with-token"}'), timeout=30, interval=0.5)
                    self.assertEqual(up[0]["value"][1], "1")
                    cpu = series('zelvora_cpu_seconds_total{job="with-token", mode="idle"}')
                    self.assertEqual(sorted(r["metric"]["cpu"] for r in cpu), ["0", "1"])
                    self.assertIsNone(series('{job="without-token", __name__=~"zelvora_.*"}'))
                finally:
                    prom.terminate()
                    prom.wait(30)

                # promtool lints what the server serves
                body = s.get("/metrics").body
                check = subprocess.run(["promtool", "check", "metrics"], input=body, capture_output=True, timeout=60)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                self.assertEqual(check.stdout + check.stderr, b"")


if __name__ == "__main__":
    netpeer.require_private_namespace()
    for tool in ("prometheus", "promtool", "openssl", "unshare", "nsenter"):
        netpeer.require(shutil.which(tool) is not None, "%s is not installed" % tool)
    unittest.main()
