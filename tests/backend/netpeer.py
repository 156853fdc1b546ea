"""Network fixtures of the remote-scraping tests, made inside the private network namespace that
tests/netns.sh gives each of them: addresses and dummy interfaces of their own, and a second
namespace joined by a veth pair, standing in for another machine on the network.

Everything here is created by the test and goes with its namespace; nothing of the machine's own
network is touched. Where it cannot be made, the test module exits 77 (skipped)."""

import os
import shutil
import socket
import subprocess
import sys
import time

SKIP = 77


def require(condition, why):
    """Ends the whole test module as skipped when a precondition is missing."""
    if not condition:
        print("skipped: " + why, file=sys.stderr, flush=True)
        sys.exit(SKIP)


def require_private_namespace():
    require(os.environ.get("ZV_IN_NETNS") == "1", "run through tests/netns.sh (a private network namespace)")
    require(shutil.which("ip") is not None, "no ip command (iproute2)")


def ip(*args, check=True):
    return subprocess.run(["ip"] + list(args), check=check, capture_output=True, text=True)


def add_interface(name):
    """A network interface of our own: one end of a veth pair whose other end (name + "p") stays
    beside it, both up. (Kernels built without dummy interfaces still have veth.) Deleting it
    deletes both ends."""
    ip("link", "add", name, "type", "veth", "peer", "name", name + "p")
    for end in (name, name + "p"):
        # no IPv6 chatter of their own: their counters carry only what the test sends
        try:
            with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % end, "w") as f:
                f.write("1")
        except OSError:
            pass
        ip("link", "set", end, "up")


def add_address_interface(name, cidr):
    """An interface holding an address of our own."""
    add_interface(name)
    ip("addr", "add", cidr, "dev", name)


def send_frames(interface, count, size=1000):
    """Sends raw Ethernet frames out of an interface: its transmit counters grow by count × size."""
    frame = b"\xff" * 6 + b"\x02\x00\x00\x00\x00\x01" + b"\x88\xb5" + b"\x00" * (size - 14)
    with socket.socket(socket.AF_PACKET, socket.SOCK_RAW) as s:
        s.bind((interface, 0))
        for _ in range(count):
            s.send(frame)


class PeerNamespace:
    """A second network namespace, reached over a veth pair: ours = local_cidr, its = peer_cidr."""

    def __init__(self, local_cidr, peer_cidr, name="zvpeer"):
        self.local_cidr, self.peer_cidr = local_cidr, peer_cidr
        self.local_address = local_cidr.split("/")[0]
        self.peer_address = peer_cidr.split("/")[0]
        self.name = name
        self.holder = None

    def __enter__(self):
        # the namespace lives as long as this process does
        self.holder = subprocess.Popen(["unshare", "-n", "--", "sleep", "3600"], stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while os.readlink("/proc/%d/ns/net" % self.holder.pid) == os.readlink("/proc/self/ns/net"):
            if self.holder.poll() is not None or time.monotonic() > deadline:
                self.__exit__()
                require(False, "cannot make a second network namespace")
            time.sleep(0.01)
        try:
            ip("link", "add", self.name + "0", "type", "veth", "peer", "name", self.name + "1",
               "netns", str(self.holder.pid))
            ip("addr", "add", self.local_cidr, "dev", self.name + "0")
            ip("link", "set", self.name + "0", "up")
            self.run(["ip", "link", "set", "lo", "up"])
            self.run(["ip", "addr", "add", self.peer_cidr, "dev", self.name + "1"])
            self.run(["ip", "link", "set", self.name + "1", "up"])
        except (subprocess.CalledProcessError, OSError) as e:
            self.__exit__()
            require(False, "cannot join a second namespace by veth: %s" % getattr(e, "stderr", e))
        return self

    def command(self, argv):
        return ["nsenter", "-t", str(self.holder.pid), "-n", "--"] + list(argv)

    def run(self, argv):
        return subprocess.run(self.command(argv), check=True, capture_output=True, text=True)

    def popen(self, argv, **kw):
        return subprocess.Popen(self.command(argv), **kw)

    def __exit__(self, *exc):
        if self.holder is not None and self.holder.poll() is None:
            self.holder.kill()
            self.holder.wait()
