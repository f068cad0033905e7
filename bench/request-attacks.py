#!/usr/bin/env python3
"""What an attacker on the venue's Wi-Fi can do to the request server, measured.

Starts the test server program (build/tests/web/tunemill_test_server) with the KJ remote on
HTTPS and two singer accounts, then prints:
  - resident memory (now and peak) and the longest event-loop block for oversized requests:
    a 1 GB body, a 1 GB body sent without a length, a 64 MB URL, 1 GB of headers;
  - the time of a KJ remote sign-in over HTTPS after 1,000 connections closed before their TLS
    hello, while 300 silent ones are held open;
  - the median reply time of a wrong PIN for a known e-mail and for an unknown one;
  - the longest event-loop block while eight connections repeat a correct sign-in (from one
    address, then from eight), and whether a singer signed in before keeps the session;
  - with 2,000 slow connections from 127.0.0.1 (each sent part of a request head, then nothing),
    the reply time of GET /api/status from 127.0.0.1 and from 127.0.0.2, how many of the slow
    ones the server still holds, and how many it holds once the head's 10 s are up; once with
    the open-file limit the program raises itself to, once with a hard limit of 1,024;
  - under a hard limit of 1,024, while 127.0.0.1 opens connections as fast as it can and keeps
    the newest 300 open, how many of 10 requests from a phone at 127.0.0.2 that takes 0.3 s
    (then 0.1 s) to send its head are answered, and the new connections a second.

    ./scripts/build && python3 bench/request-attacks.py
"""
import json
import os
import resource
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.path.join(TOP, "build", "tests", "web", "tunemill_test_server")
PASSWORD = "stage-door-42"


def free_port():
    with socket.socket() as s:
        s.bind(("0.0.0.0", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, work, open_files=None):
        self.https_port = free_port()
        fixture = {
            "settings": {"kjRemote/enabled": True, "kjRemote/httpsPort": self.https_port},
            "kjRemotePassword": PASSWORD,
            "generatedSongs": 1000,
            "accounts": [
                {"email": "lee@example.com", "displayName": "Lee", "pin": "123456"},
                {"email": "kim@example.com", "displayName": "Kim", "pin": "654321"},
            ],
        }
        with open(os.path.join(work, "fixture.json"), "w") as f:
            json.dump(fixture, f)
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share")
        limit = None
        if open_files:
            limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))
        self.process = subprocess.Popen(
            [SERVER, "--db", os.path.join(work, "tunemill.db"), "--fixture", os.path.join(work, "fixture.json")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(os.path.join(work, "server.log"), "w"),
            env=env, text=True, preexec_fn=limit)
        self.port = json.loads(self.process.stdout.readline())["port"]

    def command(self, obj):
        self.process.stdin.write(json.dumps(obj) + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def loop_block(self):
        """The longest the event loop was blocked since the last call, in ms."""
        return self.command({"stats": True})["maxLatenessMs"]

    def memory(self):
        values = {}
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    values[key] = int(value.split()[0]) / 1024
        return values["VmRSS"], values["VmHWM"]

    def quit(self):
        try:
            self.command({"quit": True})
        except Exception:
            pass
        self.process.wait(10)


def read_reply(sock):
    """One reply: (status, body), or (0, b"") when the connection closed first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return 0, b""
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return int(head.split(b" ")[1]), body


def post(path, obj):
    body = json.dumps(obj).encode()
    return (f"POST {path} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode() + body


def flood(port, head, total, chunk=1 << 20):
    """Sends `head`, then up to `total` bytes of filler, until the server closes."""
    sent = 0
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.settimeout(10)
        try:
            s.sendall(head)
            filler = b"a" * chunk
            while sent < total:
                s.sendall(filler)
                sent += chunk
        except OSError:
            pass
        statuses = []
        try:
            while True:
                status, _ = read_reply(s)
                if not status:
                    break
                statuses.append(status)
        except OSError:
            pass
    return sent, statuses


def oversized(server):
    print("Oversized requests (resident memory before / after / peak, MB; longest loop block, ms)")
    gb = 1 << 30
    cases = [
        ("1 GB body with its length", b"POST /api/requests HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % gb, gb),
        ("1 GB body without a length", b"POST /api/requests HTTP/1.1\r\nHost: x\r\n\r\n", gb),
        ("64 MB URL", b"GET /api/songs?q=", 64 << 20),
        ("1 GB of headers", b"GET /api/status HTTP/1.1\r\nX-Filler: ", gb),
    ]
    server.loop_block()
    for name, head, total in cases:
        before, _ = server.memory()
        started = time.monotonic()
        sent, statuses = flood(server.port, head, total)
        took = time.monotonic() - started
        after, peak = server.memory()
        replies = ", ".join(map(str, statuses)) or "none"
        print(f"  {name:28} {sent / (1 << 20):5.1f} MB sent before the close, {took * 1000:4.0f} ms, replies {replies};"
              f" memory {before:6.1f} / {after:6.1f} / {peak:6.1f}; loop block {server.loop_block():4.0f}")


def tls_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def kj_sign_in(port):
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
        with tls_context().wrap_socket(raw) as s:
            s.sendall(post("/kj/api/login", {"password": PASSWORD}))
            status, body = read_reply(s)
    return time.monotonic() - started, status, b"token" in body


def tls_listener(server):
    print("KJ remote over HTTPS")
    took, status, ok = kj_sign_in(server.https_port)
    print(f"  sign-in on a quiet server: {took * 1000:.0f} ms ({status}, token {ok})")
    for _ in range(1000):
        s = socket.create_connection(("127.0.0.1", server.https_port))
        s.close()
    silent = [socket.create_connection(("127.0.0.1", server.https_port)) for _ in range(300)]
    time.sleep(0.5)
    times = []
    for _ in range(5):
        took, status, ok = kj_sign_in(server.https_port)
        times.append(took)
    print(f"  after 1,000 connections closed before their hello, with 300 silent ones held: "
          f"median sign-in {statistics.median(times) * 1000:.0f} ms, slowest {max(times) * 1000:.0f} ms ({status}, token {ok})")
    for s in silent:
        s.close()


def singer_login(port, email, pin, source="127.0.0.1"):
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0)) as s:
        s.sendall(post("/api/login", {"email": email, "password": pin}))
        _, body = read_reply(s)
    return time.monotonic() - started, json.loads(body or b"{}")


def sign_in_times(server):
    print("Sign-in reply times (median of 5)")
    known = [singer_login(server.port, "lee@example.com", "000000", "127.0.0.20")[0] for _ in range(5)]
    unknown = [singer_login(server.port, f"nobody{i}@example.com", "000000", "127.0.0.20")[0] for i in range(5)]
    k, u = statistics.median(known), statistics.median(unknown)
    print(f"  wrong PIN, known e-mail {k * 1000:.1f} ms; unknown e-mail {u * 1000:.1f} ms; ratio {k / u:.2f}")


def sign_in_flood(server, sources, seconds=5.0):
    _, kim = singer_login(server.port, "kim@example.com", "654321", "127.0.0.30")
    token = kim.get("token", "")
    stop = time.monotonic() + seconds
    counts = {"signedIn": 0, "refused": 0}
    lock = threading.Lock()

    def worker(source):
        while time.monotonic() < stop:
            _, reply = singer_login(server.port, "lee@example.com", "123456", source)
            with lock:
                counts["signedIn" if "token" in reply else "refused"] += 1

    server.loop_block()
    threads = [threading.Thread(target=worker, args=(sources[i % len(sources)],)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    block = server.loop_block()
    with socket.create_connection(("127.0.0.1", server.port)) as s:
        s.sendall(f"GET /api/account?token={token} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        _, body = read_reply(s)
    survives = json.loads(body).get("loggedIn")
    print(f"  8 connections from {len(sources)} address(es), {seconds:.0f} s: {counts['signedIn']} signed in, "
          f"{counts['refused']} refused; longest loop block {block:.0f} ms; earlier singer still signed in: {survives}")


def status_time(port, source):
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0)) as s:
        s.sendall(b"GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n")
        status, _ = read_reply(s)
    return time.monotonic() - started, status


def still_open(sockets):
    """How many of the sockets the server has not closed."""
    count = 0
    for s in sockets:
        try:
            # A refusal (408) may come before the close.
            while s.recv(65536, socket.MSG_DONTWAIT):
                pass
        except BlockingIOError:
            count += 1
        except OSError:
            pass
    return count


def slow_clients(work, open_files, label, count=2000):
    server = Server(work, open_files)
    try:
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < count + 100:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 100), hard))
        slow = []
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", server.port), source_address=("127.0.0.1", 0))
            s.sendall(b"GET /api/status HTTP/1.1\r\nX-Slow: a")
            slow.append(s)
        time.sleep(0.5)
        server.loop_block()
        same = [status_time(server.port, "127.0.0.1") for _ in range(10)]
        other = [status_time(server.port, "127.0.0.2") for _ in range(10)]
        block = server.loop_block()
        held = still_open(slow)
        time.sleep(11)
        after = still_open(slow)
        statuses = {status for _, status in same + other}
        print(f"  {label}: GET /api/status from 127.0.0.1 median {statistics.median(t for t, _ in same) * 1000:.1f} ms,"
              f" slowest {max(t for t, _ in same) * 1000:.1f} ms; from 127.0.0.2 median"
              f" {statistics.median(t for t, _ in other) * 1000:.1f} ms, slowest {max(t for t, _ in other) * 1000:.1f} ms"
              f" (statuses {sorted(statuses)}); longest loop block {block:.0f} ms; slow ones held {held},"
              f" after 11 s {after}")
        for s in slow:
            s.close()
    finally:
        server.quit()


def churn(work, keep=300, delays=(0.3, 0.1), tries=10):
    server = Server(work, 1024)
    try:
        stop = threading.Event()
        opened = [0]

        def attacker():
            held = []
            while not stop.is_set():
                try:
                    s = socket.create_connection(("127.0.0.1", server.port), source_address=("127.0.0.1", 0))
                except OSError:
                    continue
                held.append(s)
                opened[0] += 1
                if len(held) > keep:
                    held.pop(0).close()
            for s in held:
                s.close()

        thread = threading.Thread(target=attacker)
        thread.start()
        time.sleep(1)
        started, before = time.monotonic(), opened[0]
        results = []
        for delay in delays:
            answered = 0
            for _ in range(tries):
                try:
                    with socket.create_connection(("127.0.0.1", server.port), timeout=10,
                                                  source_address=("127.0.0.2", 0)) as s:
                        s.sendall(b"GET /api/status HTTP/1.1\r\n")
                        time.sleep(delay)
                        s.sendall(b"Host: x\r\n\r\n")
                        status, _ = read_reply(s)
                        answered += status == 200
                except OSError:
                    pass
            results.append(f"{delay:.1f} s: {answered} of {tries}")
        rate = (opened[0] - before) / (time.monotonic() - started)
        stop.set()
        thread.join()
        print(f"  slow phone at 127.0.0.2 answered {', '.join(results)}; {rate:.0f} new connections/s from 127.0.0.1")
    finally:
        server.quit()


def main():
    if not os.access(SERVER, os.X_OK):
        sys.exit("Build first: ./scripts/build")
    with tempfile.TemporaryDirectory() as work:
        server = Server(work)
        try:
            oversized(server)
            tls_listener(server)
            sign_in_times(server)
            print("Correct sign-ins repeated")
            sign_in_flood(server, ["127.0.0.1"])
            sign_in_flood(server, [f"127.0.0.{i}" for i in range(2, 10)])
        finally:
            server.quit()
    print("2,000 slow connections from one address")
    for open_files, label in ((None, "open-file limit raised to the hard limit"), (1024, "hard limit 1,024")):
        with tempfile.TemporaryDirectory() as work:
            slow_clients(work, open_files, label)
    print("Connection churn from one address, hard limit 1,024")
    with tempfile.TemporaryDirectory() as work:
        churn(work)


if __name__ == "__main__":
    main()
