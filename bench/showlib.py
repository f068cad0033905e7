"""Shared parts of the show-night scripts: a temporary home for the real program, generated
songs, the program's start and stop, phone and KJ remote clients, and the checks read from the
song library at the end."""

import hashlib
import http.client
import json
import os
import random
import secrets
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import tempfile
import threading
import time
import zipfile
from concurrent.futures import ThreadPoolExecutor

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.path.join(TOP, "build", "src", "app", "tunemill")
KJ_PASSWORD = "night-show-remote"
SONG_SECONDS = 3


def free_port():
    # Two neighbouring free ports: the request server's and the KJ remote's.
    for _ in range(50):
        with socket.socket() as a, socket.socket() as b:
            a.bind(("127.0.0.1", 0))
            port = a.getsockname()[1]
            try:
                b.bind(("127.0.0.1", port + 1))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port pair")


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


# ---------------------------------------------------------------- media

def song_name(i):
    return f"Artist {i:03d} - Title {i:03d}"


def cdg_bytes(seconds, colour):
    # 300 packets a second; a memory preset to a new colour every second, the rest no-ops.
    packets = bytearray(24 * 300 * seconds)
    for s in range(seconds):
        at = s * 300 * 24
        packets[at] = 0x09
        packets[at + 1] = 1
        packets[at + 4] = (colour + s) % 16
    return bytes(packets)


def ffmpeg(args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y"] + args, check=True)


def make_song(stage, i):
    """Writes song i into stage: CD+G pairs for most, an MP4 for every fourth, a zip pack for one
    in eight. Answers the list
    of file names, the one that makes the importer see the song last."""
    base = os.path.join(stage, song_name(i))
    tone = f"sine=frequency={200 + i * 7}:duration={SONG_SECONDS}"
    if i % 4 == 3:
        ffmpeg(["-f", "lavfi", "-i", f"testsrc=size=160x120:rate=25:duration={SONG_SECONDS}",
                "-f", "lavfi", "-i", tone, "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p",
                "-c:a", "aac", "-shortest", base + ".mp4"])
        return [song_name(i) + ".mp4"]
    ffmpeg(["-f", "lavfi", "-i", tone, "-c:a", "libmp3lame", "-b:a", "64k", base + ".mp3"])
    with open(base + ".cdg", "wb") as f:
        f.write(cdg_bytes(SONG_SECONDS, i))
    if i % 8 == 5:
        # A zip pack: played from a temporary copy of its audio.
        with zipfile.ZipFile(base + ".zip", "w") as pack:
            pack.write(base + ".mp3", song_name(i) + ".mp3")
            pack.write(base + ".cdg", song_name(i) + ".cdg")
        os.remove(base + ".mp3")
        os.remove(base + ".cdg")
        return [song_name(i) + ".zip"]
    return [song_name(i) + ".mp3", song_name(i) + ".cdg"]


def make_songs(stage, count):
    os.makedirs(stage, exist_ok=True)
    with ThreadPoolExecutor(8) as pool:
        return list(pool.map(lambda i: make_song(stage, i), range(count)))


def make_break_music(folder, count=3):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i in range(count):
        path = os.path.join(folder, f"Break {i}.mp3")
        ffmpeg(["-f", "lavfi", "-i", f"sine=frequency={500 + 50 * i}:duration=6", "-c:a", "libmp3lame",
                "-b:a", "64k", path])
        paths.append(path)
    return paths


# ---------------------------------------------------------------- the program

class Program:
    """The real program under a temporary home, its windows on one Xvfb display, sound to the
    fake audio sink."""

    def __init__(self, work, display):
        self.work = work
        self.home = os.path.join(work, "home")
        self.tmp = os.path.join(self.home, "tmp")
        self.data = os.path.join(self.home, ".local/share/Tunemill/Tunemill")
        self.db_path = os.path.join(self.data, "tunemill.db")
        self.songs = os.path.join(work, "songs")
        self.display = display
        self.port = free_port()
        self.proc = None
        self.starts = 0
        os.makedirs(self.tmp, exist_ok=True)
        os.makedirs(self.songs, exist_ok=True)
        self.write_settings()

    def write_settings(self):
        salt = secrets.token_hex(16)
        key = hashlib.pbkdf2_hmac("sha256", KJ_PASSWORD.encode(), bytes.fromhex(salt), 100000, 32).hex()
        conf = os.path.join(self.home, ".config/Tunemill")
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "Tunemill.conf"), "w") as f:
            f.write(f"""[backgroundMusic]
enabled=true
volume=40

[kjRemote]
enabled=true
httpsPort={self.port + 1}
passwordHash={key}
passwordSalt={salt}

[requestServer]
accepting=true
enabled=true
port={self.port}
venueName=Night Test

[rotation]
autoRotate=true
""")
        os.chmod(os.path.join(conf, "Tunemill.conf"), 0o600)

    def env(self):
        env = dict(os.environ)
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_DIRS", "WAYLAND_DISPLAY",
                     "QT_QPA_PLATFORM"):
            env.pop(name, None)
        rank = "dfbvideosink:none,fakeaudiosink:max"
        if os.environ.get("GST_PLUGIN_FEATURE_RANK"):
            rank += "," + os.environ["GST_PLUGIN_FEATURE_RANK"]
        env.update(HOME=self.home, TMPDIR=self.tmp, DISPLAY=self.display, GST_PLUGIN_FEATURE_RANK=rank)
        return env

    def start(self, timeout=60):
        """Starts the program and waits until the phones' server and the KJ remote answer.
        Answers the seconds it took, or None when it never came up."""
        self.starts += 1
        log = open(os.path.join(self.work, f"program-{self.starts}.out"), "w")
        began = time.monotonic()
        self.proc = subprocess.Popen([PROGRAM, "--confirm-startup-checklist"], env=self.env(), stdout=log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        while time.monotonic() - began < timeout:
            if self.proc.poll() is not None:
                return None
            try:
                status, _ = http_json("127.0.0.1", self.port, "GET", "/api/status", timeout=2)
                if status == 200 and kj_login(self.port + 1):
                    return time.monotonic() - began
            except (OSError, http.client.HTTPException, ValueError):
                pass
            time.sleep(0.1)
        return None

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        if self.proc:
            self.proc.wait(20)

    def quit(self):
        """Closes the program as the window manager would; SIGKILL after 20 s."""
        if not self.proc or self.proc.poll() is not None:
            return self.proc.returncode if self.proc else None
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.kill()
            return None

    def rss_kb(self):
        return rss_kb(self.proc.pid) if self.alive() else 0

    def db(self):
        con = sqlite3.connect(f"file:{self.db_path}?mode=ro", uri=True, timeout=10)
        con.execute("PRAGMA busy_timeout = 10000")
        return con

    def seed_library(self, break_music):
        """Adds the watched song folder and the break music straight to the library file (the
        program must not be running). The folder's songs are imported by the program itself."""
        con = sqlite3.connect(self.db_path, timeout=10)
        with con:
            con.execute("INSERT OR IGNORE INTO import_patterns (name, delimiter, field_order) "
                        "VALUES ('Artist - Title', '-', 'artist,title')")
            pattern = con.execute("SELECT id FROM import_patterns WHERE name = 'Artist - Title'").fetchone()[0]
            con.execute("INSERT OR IGNORE INTO song_folders (path, pattern_id, continuous_monitoring) "
                        "VALUES (?, ?, 1)", (self.songs, pattern))
            for n, path in enumerate(break_music):
                con.execute("INSERT INTO songs (title, artist, media_type, category, file_path, "
                            "break_music_position) VALUES (?, 'Break Band', 'video', 'break_music', ?, ?)",
                            (os.path.basename(path)[:-4], path, n))
        con.close()


def prepare_show(program, songs):
    """Generates the songs (left in a staging folder) and the break music, lets the program make
    its library once and adds the watched folder and the break tracks to it. Answers
    (staging folder, each song's file names)."""
    stage = os.path.join(program.work, "stage")
    began = time.monotonic()
    song_files = make_songs(stage, songs)
    breaks = make_break_music(os.path.join(program.work, "break"))
    print(f"Generated {songs} songs and {len(breaks)} break tracks in {time.monotonic() - began:.1f} s")
    if program.start() is None:
        raise SystemExit("The program did not come up (first start)")
    program.quit()
    program.seed_library(breaks)
    return stage, song_files


class ShowRun:
    """One run of a show script: its work folder, its Xvfb display and the prepared program. On
    leaving, the program is killed, the display stopped and the folder removed unless kept."""

    def __init__(self, prefix, args):
        if not os.access(PROGRAM, os.X_OK):
            raise SystemExit("Build first: ./scripts/build")
        random.seed(args.seed)
        self.keep = args.keep
        self.songs = args.songs
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.xvfb = None
        self.program = None

    def __enter__(self):
        try:
            self.xvfb, display = start_display()
            print(f"Work folder {self.work}, display {display}")
            self.program = Program(self.work, display)
            self.stage, self.song_files = prepare_show(self.program, self.songs)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *_exc):
        # Also reached when a start fails; kill() leaves a program that never started alone.
        if self.program:
            self.program.kill()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait(10)
        if not self.keep:
            shutil.rmtree(self.work, ignore_errors=True)
        return False


def add_common_arguments(parser, seed):
    parser.add_argument("--songs", type=int, default=120, help="songs generated and imported")
    parser.add_argument("--singers", type=int, default=30)
    parser.add_argument("--seed", type=int, default=seed)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")


def start_display():
    """An Xvfb display for the run; answers (process, ":n")."""
    read, write = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    return proc, ":" + number.decode().strip()


def drop_song(stage, target, files):
    # Renamed in, the file the importer pairs on last, so a scan never sees half a song.
    for name in files:
        os.replace(os.path.join(stage, name), os.path.join(target, name))


# ---------------------------------------------------------------- HTTP

class SourceConnection(http.client.HTTPConnection):
    """A phone: plain HTTP from its own loopback address (the server throttles per address)."""

    def __init__(self, host, port, source, timeout):
        super().__init__(host, port, timeout=timeout, source_address=(source, 0) if source else None)


_TLS = ssl.create_default_context()
_TLS.check_hostname = False
_TLS.verify_mode = ssl.CERT_NONE


def http_json(host, port, method, path, body=None, *, tls=False, token=None, source=None, timeout=15):
    if tls:
        conn = http.client.HTTPSConnection(host, port, timeout=timeout, context=_TLS)
    else:
        conn = SourceConnection(host, port, source, timeout)
    headers = {"Connection": "close"}
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    if token:
        headers["X-KJ-Token"] = token
    try:
        conn.request(method, path, body=data, headers=headers)
        reply = conn.getresponse()
        raw = reply.read()
        try:
            parsed = json.loads(raw) if raw else {}
        except ValueError:
            parsed = {"raw": raw[:200].decode(errors="replace")}
        return reply.status, parsed
    finally:
        conn.close()


def kj_login(port):
    status, reply = http_json("127.0.0.1", port, "POST", "/kj/api/login", {"password": KJ_PASSWORD}, tls=True,
                              timeout=5)
    return reply.get("token") if status == 200 else None


class Kj:
    """The host's side, through the KJ remote's HTTPS routes."""

    def __init__(self, port):
        self.port = port
        self.token = kj_login(port)

    def call(self, method, path, body=None):
        status, reply = http_json("127.0.0.1", self.port, method, path, body, tls=True, token=self.token)
        if status == 401 or status == 403:
            self.token = kj_login(self.port)
            status, reply = http_json("127.0.0.1", self.port, method, path, body, tls=True, token=self.token)
        return status, reply

    def ok(self, path, body=None):
        status, reply = self.call("POST", path, body or {})
        return status == 200 and reply.get("ok") is True, reply

    def accept_waiting(self, overview, accepted):
        """Accepts the overview's requests, each into its singer's place or as a new singer (the
        first new singer ends the round, so a second request of that name finds the place).
        Each accepted request is added to accepted at once (a call may fail under a later one);
        answers the refusals."""
        by_name = {r["name"]: r["rotationId"] for r in overview.get("rotation", [])}
        refused = 0
        for request in overview.get("requests", []):
            ok, _ = self.ok("/kj/api/request/accept",
                            {"requestId": request["id"], "rotationId": by_name.get(request["singer"], -1)})
            if not ok:
                refused += 1
                continue
            accepted.append(request)
            if request["singer"] not in by_name:
                break
        return refused


class Phones:
    """Phone clients: accounts, searches, favourites, chat and requests. Every request answered
    with success is remembered with its singer name and song."""

    def __init__(self, port, singers):
        self.port = port
        self.singers = singers
        self.tokens = {}
        self.lock = threading.Lock()
        self.answered = []     # (singer name, song id) answered with success
        self.refused = 0
        self.errors = 0
        self.chats = 0
        self.favourites = 0

    def source(self, singer):
        return f"127.0.0.{10 + singer}"

    def call(self, singer, method, path, body=None):
        try:
            return http_json("127.0.0.1", self.port, method, path, body, source=self.source(singer))
        except (OSError, http.client.HTTPException):
            with self.lock:
                self.errors += 1
            return None, {}

    def sign_in(self, singer):
        if singer in self.tokens:
            return self.tokens[singer]
        email = f"singer{singer}@night.test"
        _, reply = self.call(singer, "POST", "/api/register",
                             {"email": email, "displayName": f"Phone {singer}", "password": "123456",
                              "confirmPassword": "123456"})
        token = reply.get("token")
        if not token:
            _, reply = self.call(singer, "POST", "/api/login", {"email": email, "password": "123456"})
            token = reply.get("token")
        if token:
            self.tokens[singer] = token
        return token

    def request(self, singer, song_id, with_account=True):
        name = f"Singer {singer:02d}"
        if with_account:
            token = self.sign_in(singer)
            if token:
                self.call(singer, "GET", "/api/songs?q=" + f"Title%20{song_id % 100:03d}&token={token}")
                if song_id % 3 == 0:
                    status, reply = self.call(singer, "POST", "/api/favorites", {"token": token, "songId": song_id})
                    if reply.get("success"):
                        with self.lock:
                            self.favourites += 1
                if song_id % 4 == 0:
                    status, reply = self.call(singer, "POST", "/api/chat/send",
                                              {"token": token, "message": f"<b>{name}</b> wants song {song_id}"})
                    if reply.get("success"):
                        with self.lock:
                            self.chats += 1
                    self.call(singer, "GET", f"/api/chat?token={token}")
        status, reply = self.call(singer, "POST", "/api/requests", {"singerName": name, "songId": song_id,
                                                                    "keyChange": song_id % 3 - 1})
        with self.lock:
            if status == 200 and reply.get("success") is True:
                self.answered.append((name, song_id))
                return True
            self.refused += 1
        return False


class StallProbe(threading.Thread):
    """A phone that asks for the request status every 50 ms and keeps the longest answer time."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.stop = threading.Event()
        self.longest_ms = 0.0
        self.slowest = []      # (ms, seconds since the probe started), the five longest
        self.samples = 0
        self.failures = 0

    def run(self):
        self.started = time.monotonic()
        while not self.stop.is_set():
            began = time.monotonic()
            try:
                http_json("127.0.0.1", self.port, "GET", "/api/status", source="127.0.0.2", timeout=10)
                took = (time.monotonic() - began) * 1000
                self.longest_ms = max(self.longest_ms, took)
                self.slowest = sorted(self.slowest + [(took, began - self.started)], reverse=True)[:5]
                self.samples += 1
            except (OSError, http.client.HTTPException):
                self.failures += 1
            self.stop.wait(0.05)


# ---------------------------------------------------------------- checks read from the library

def library_state(con):
    state = {}
    state["integrity"] = con.execute("PRAGMA integrity_check").fetchone()[0]
    state["pending"] = [tuple(r) for r in con.execute(
        "SELECT requested_singer_name, song_id FROM requests")]
    state["queued"] = [tuple(r) for r in con.execute(
        "SELECT s.name, q.song_id, q.played, q.id FROM singer_queue q JOIN singers s ON s.id = q.singer_id")]
    state["rotation"] = [tuple(r) for r in con.execute(
        "SELECT r.id, r.singer_id, r.position, s.name FROM rotation r JOIN singers s ON s.id = r.singer_id "
        "WHERE r.is_active = 1 ORDER BY r.position, r.id")]
    state["songs"] = [tuple(r) for r in con.execute(
        "SELECT file_path, COALESCE(cdg_path, ''), COALESCE(archive_path, '') FROM songs "
        "WHERE category = 'karaoke'")]
    state["played"] = con.execute("SELECT COUNT(*) FROM singer_queue WHERE played = 1").fetchone()[0]
    return state


def lost_and_doubled(answered, state):
    """Each answered request must be exactly once in the library: still waiting, or in its
    singer's queue. Answers (lost, doubled) as lists."""
    counts = {}
    for key in state["pending"]:
        counts[key] = counts.get(key, 0) + 1
    for name, song, _played, _id in state["queued"]:
        counts[(name, song)] = counts.get((name, song), 0) + 1
    lost = [key for key in set(answered) if counts.get(key, 0) == 0]
    doubled = [key for key, n in counts.items() if n > 1]
    return lost, doubled


def rotation_problems(state):
    problems = []
    positions = [r[2] for r in state["rotation"]]
    if len(set(positions)) != len(positions):
        problems.append(f"two singers share a rotation position: {positions}")
    singers = [r[1] for r in state["rotation"]]
    if len(set(singers)) != len(singers):
        problems.append("a singer is in the rotation twice")
    names = [r[3] for r in state["rotation"]]
    if len(set(names)) != len(names):
        problems.append("two singers in the rotation share a name")
    return problems


def song_doubles(state):
    seen = {}
    for path, cdg, archive in state["songs"]:
        key = archive or cdg or path
        seen[key] = seen.get(key, 0) + 1
    return [k for k, n in seen.items() if n > 1]


def leftover_temp_files(program):
    found = []
    for folder in (program.tmp, program.data, program.songs):
        for root, _dirs, files in os.walk(folder):
            for name in files:
                lower = name.lower()
                if lower.endswith((".tmp", ".part")) or lower.startswith(("qt_temp", "tunemill-")) or ".tmp" in lower:
                    found.append(os.path.join(root, name))
    return found
