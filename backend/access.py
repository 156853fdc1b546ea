"""Who may scrape /metrics from the network: the networks allowed, the credentials (stored
hashed, compared in constant time) and the TLS context of the remote socket.

Clients on the loopback interface never need any of it: the dashboard and a local Prometheus keep
working as before. Python 3 standard library only.
"""

import base64
import binascii
import hashlib
import hmac
import ipaddress
import os
import ssl
import threading

HASH_SCHEME = "pbkdf2_sha256"
HASH_ITERATIONS = 200_000
SALT_BYTES = 16
# A credentials file is a few lines; anything bigger is not one.
MAX_CREDENTIALS_FILE = 64 * 1024
# Longest Authorization header value looked at.
MAX_AUTHORIZATION = 4096

# Without --allow: the machine itself and the private and link-local networks, never the internet.
DEFAULT_ALLOWED = (
    "127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16", "100.64.0.0/10",
    "::1/128", "fc00::/7", "fe80::/10",
)


class AccessError(ValueError):
    """A setting that cannot be used; the message says why."""


def hash_secret(secret, iterations=HASH_ITERATIONS, salt=None):
    """The stored form of a secret: pbkdf2_sha256$ITERATIONS$SALT$DIGEST (salt and digest in hex)."""
    if isinstance(secret, str):
        secret = secret.encode("utf-8")
    salt = os.urandom(SALT_BYTES) if salt is None else salt
    digest = hashlib.pbkdf2_hmac("sha256", secret, salt, iterations)
    return "%s$%d$%s$%s" % (HASH_SCHEME, iterations, salt.hex(), digest.hex())


def _parse_hash(text, where):
    parts = text.split("$")
    if len(parts) != 4 or parts[0] != HASH_SCHEME:
        raise AccessError("%s: not a %s hash (make one with --hash-secret)" % (where, HASH_SCHEME))
    try:
        iterations = int(parts[1])
        salt, digest = bytes.fromhex(parts[2]), bytes.fromhex(parts[3])
    except ValueError:
        raise AccessError("%s: damaged hash" % where) from None
    if not 1000 <= iterations <= 10_000_000 or len(salt) < 8 or len(digest) != 32:
        raise AccessError("%s: damaged hash" % where)
    return iterations, salt, digest


def _matches(secret, stored):
    iterations, salt, digest = stored
    return hmac.compare_digest(hashlib.pbkdf2_hmac("sha256", secret, salt, iterations), digest)


class Credentials:
    """The credentials file: one entry a line, '#' starts a comment.

        bearer HASH          a bearer token (Authorization: Bearer TOKEN)
        basic NAME HASH      a user of HTTP basic authentication

    HASH is what --hash-secret prints for the token or password; the file never holds a secret."""

    def __init__(self, bearer=(), basic=None):
        self.bearer = list(bearer)
        self.basic = dict(basic or {})
        # a wrong credential costs a hash; one at a time, so a flood of them takes one processor
        self.lock = threading.Lock()
        self.dummy = _parse_hash(hash_secret(os.urandom(16)), "dummy")

    @classmethod
    def load(cls, path):
        try:
            with open(path, "rb") as f:
                data = f.read(MAX_CREDENTIALS_FILE + 1)
        except OSError as e:
            raise AccessError("cannot read %s: %s" % (path, e.strerror)) from None
        if len(data) > MAX_CREDENTIALS_FILE:
            raise AccessError("%s is too large for a credentials file" % path)
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            raise AccessError("%s is not UTF-8 text" % path) from None
        bearer, basic = [], {}
        for number, line in enumerate(text.splitlines(), 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            where = "%s:%d" % (path, number)
            if fields[0] == "bearer" and len(fields) == 2:
                bearer.append(_parse_hash(fields[1], where))
            elif fields[0] == "basic" and len(fields) == 3 and ":" not in fields[1]:
                basic[fields[1]] = _parse_hash(fields[2], where)
            else:
                raise AccessError("%s: expected 'bearer HASH' or 'basic NAME HASH'" % where)
        if not bearer and not basic:
            raise AccessError("%s holds no credentials" % path)
        return cls(bearer, basic)

    def challenge(self):
        """The WWW-Authenticate value of a 401 answer."""
        return 'Basic realm="zel-vora", charset="UTF-8"' if self.basic and not self.bearer else 'Bearer realm="zel-vora"'

    def check(self, authorization):
        """Whether an Authorization header value carries one of the credentials."""
        if not isinstance(authorization, str) or len(authorization) > MAX_AUTHORIZATION:
            return False
        scheme, _, value = authorization.strip().partition(" ")
        scheme, value = scheme.lower(), value.strip()
        with self.lock:
            if scheme == "bearer" and value:
                secret = value.encode("utf-8", "surrogateescape")
                # every entry is tried, so the time does not tell which one nearly matched
                found = False
                for stored in self.bearer or [self.dummy]:
                    found |= _matches(secret, stored) and bool(self.bearer)
                return found
            if scheme == "basic" and value:
                try:
                    decoded = base64.b64decode(value, validate=True)
                except (binascii.Error, ValueError):
                    return False
                name, sep, password = decoded.partition(b":")
                if not sep:
                    return False
                stored = self.basic.get(name.decode("utf-8", "replace"))
                # an unknown name costs the same hash as a known one
                ok = _matches(password, stored or self.dummy)
                return ok and stored is not None
        return False


def parse_networks(values):
    """The --allow values as networks; AccessError on one that is none."""
    networks = []
    for value in values:
        try:
            networks.append(ipaddress.ip_network(value.strip(), strict=False))
        except ValueError:
            raise AccessError("--allow takes networks such as 192.168.1.0/24 or 2001:db8::/32, not %r" % value) from None
    return networks


def client_ip(address):
    """A socket's peer address as an IP address (an IPv4-mapped IPv6 one as IPv4), or None."""
    try:
        ip = ipaddress.ip_address(address.split("%", 1)[0])
    except ValueError:
        return None
    if ip.version == 6 and ip.ipv4_mapped is not None:
        ip = ip.ipv4_mapped
    return ip


def address_allowed(address, networks):
    ip = client_ip(address)
    return ip is not None and any(ip.version == n.version and ip in n for n in networks)


def tls_context(cert, key):
    """A server context for the remote socket; AccessError when the files cannot be used."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    try:
        context.load_cert_chain(cert, key)
    except (OSError, ssl.SSLError) as e:
        raise AccessError("cannot use the certificate %s and key %s: %s" % (cert, key, e)) from None
    return context


class RemoteAccess:
    """The rules for clients that reach the server from the network."""

    def __init__(self, networks=None, credentials=None, tls=None):
        self.networks = parse_networks(DEFAULT_ALLOWED) if networks is None else networks
        self.credentials = credentials
        self.tls = tls

    @classmethod
    def from_args(cls, allow=None, auth_file=None, tls_cert=None, tls_key=None):
        if (tls_cert is None) != (tls_key is None):
            raise AccessError("--tls-cert and --tls-key go together")
        networks = parse_networks(allow) if allow else None
        credentials = Credentials.load(auth_file) if auth_file else None
        tls = tls_context(tls_cert, tls_key) if tls_cert else None
        return cls(networks, credentials, tls)

    def allows(self, address):
        return address_allowed(address, self.networks)

    def authorized(self, authorization):
        return self.credentials is None or self.credentials.check(authorization)
