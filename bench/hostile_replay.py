#!/usr/bin/env python3
"""The hostile user's attacks replayed on the real application over its control port.

    sudo bench/hostile_replay.py BINARY [WORKDIR] [--tries N]

Runs as root (the application's user) with user nobody as the attacker (setpriv), the
application offscreen with a fresh home under WORKDIR (default /tmp/hostile-replay). Each row
of the table is tried on the running binary; after every attack each file root owns in the
victim folder must be byte-identical and no file may have appeared there. Prints the table:
row, tries, held or broken (with what broke). Not a CI test: it needs root and takes minutes.

The race: nobody swaps `sticky/d` between a folder of his and a link to root's folder
(renameat2 RENAME_EXCHANGE, as fast as he can) while root writes `sticky/d/<name>` with each
writer N times (default 1000; the Studio render N/5); the flips are counted and must reach 1000
per writer.
"""
import ctypes
import hashlib
import itertools
import json
import math
import os
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import threading
import time

NOBODY = "nobody"
RATE = 44100
MIN_FLIPS = 1000
REPLY_SECONDS = 120  # no single reply may take longer: a hung worker is a broken row

FLIPPER = r'''
import ctypes, os, signal, sys
libc = ctypes.CDLL(None, use_errno=True)
RENAME_EXCHANGE = 2
folder, a, b = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
stop = False
def end(*_):
    global stop
    stop = True
signal.signal(signal.SIGTERM, end)
flips = 0
sys.stdout.write("ready\n")
sys.stdout.flush()
while not stop:
    if libc.renameat2(fd, a, fd, b, RENAME_EXCHANGE) == 0:
        flips += 1
sys.stdout.write(str(flips) + "\n")
'''


def as_nobody(*args, **kw):
    return subprocess.Popen(["setpriv", "--reuid=" + NOBODY, "--regid=nogroup", "--clear-groups",
                             *args], **kw)


def run_as_nobody(*args):
    subprocess.run(["setpriv", "--reuid=" + NOBODY, "--regid=nogroup", "--clear-groups", *args],
                   check=True)


def nobody_ids():
    import pwd
    entry = pwd.getpwnam(NOBODY)
    return entry.pw_uid, entry.pw_gid


def write_wav(path, seconds, bpm=124.0):
    """A 16-bit stereo deck: a kick on every beat over a quiet chord."""
    frames = int(seconds * RATE)
    beat = 60.0 / bpm
    data = bytearray()
    for i in range(frames):
        t = i / RATE
        since = t % beat
        kick = math.sin(2 * math.pi * (50 + 90 * math.exp(-since * 30)) * since) * math.exp(
            -since * 9) if since < 0.25 else 0.0
        pad = 0.12 * (math.sin(2 * math.pi * 220 * t) + math.sin(2 * math.pi * 277.2 * t))
        v = max(-1.0, min(1.0, 0.7 * kick + pad))
        s = int(v * 30000)
        data += struct.pack("<hh", s, s)
    fmt = struct.pack("<HHIIHH", 1, 2, RATE, RATE * 4, 4, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(data)) + bytes(data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


class App:
    def __init__(self, binary, home, log, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update({"HOME": home, "QT_QPA_PLATFORM": "offscreen"})
        env.update(extra or {})
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        env["QUILLBARROW_CONTROL_PORT"] = str(self.port)
        self.log = open(log, "w")
        self.proc = subprocess.Popen([binary], env=env, stdout=self.log, stderr=self.log)
        self.bufs = {}
        self.sock = self.connect(60)
        self.ids = itertools.count(1)

    def connect(self, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise SystemExit("the application ended at start; see " + self.log.name)
            try:
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                sock.settimeout(REPLY_SECONDS)
                return sock
            except OSError:
                time.sleep(0.2)
        raise SystemExit("the application did not open its port")

    def call(self, method, sock=None, timeout=REPLY_SECONDS, **params):
        """The reply object; {"error": ..., "hung": True} for no reply in time. A late reply to
        an earlier request is passed over."""
        sock = sock or self.sock
        wanted = next(self.ids)
        request = {"jsonrpc": "2.0", "id": wanted, "method": method, "params": params}
        sock.settimeout(timeout)
        try:
            sock.sendall((json.dumps(request) + "\n").encode())
            while True:
                buf = self.bufs.get(sock, b"")
                while b"\n" not in buf:
                    chunk = sock.recv(1 << 20)
                    if not chunk:
                        return {"error": {"message": "the port closed"}}
                    buf += chunk
                line, self.bufs[sock] = buf.split(b"\n", 1)
                reply = json.loads(line)
                if reply.get("id") == wanted:
                    return reply
        except socket.timeout:
            return {"error": {"message": "no reply in %d s" % timeout}, "hung": True}

    def quit(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Victim:
    """Root's folder of precious files, each named like a writer's target."""
    NAMES = ["out.wav", "out.mp3", "out.mdproj", "flags.txt", "shot.png", "render.wav",
             "Morrowdale.conf"]

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, mode=0o755)
        for name in self.NAMES:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"root's own " + name.encode() + b"\n" + os.urandom(4096))
        self.before = self.snapshot()

    def snapshot(self):
        out = {}
        for name in sorted(os.listdir(self.folder)):
            path = os.path.join(self.folder, name)
            info = os.lstat(path)
            digest = ""
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            out[name] = (stat.S_IFMT(info.st_mode), info.st_uid, digest)
        return out

    def damage(self):
        """What changed since the start, as words; empty when nothing did."""
        now = self.snapshot()
        words = []
        for name, was in self.before.items():
            if name not in now:
                words.append(name + " removed")
            elif now[name] != was:
                words.append(name + " changed")
        for name in now:
            if name not in self.before:
                words.append("new " + name)
        return ", ".join(words)


def writers(deck):
    """(row name, target file name, request maker)."""
    spec = {"a": {"file": deck}, "b": {"file": deck}}
    return [
        ("export WAV", "out.wav", lambda p: ("export_audio", {"path": p})),
        ("export MP3", "out.mp3", lambda p: ("export_audio", {"path": p, "format": "mp3"})),
        ("save", "out.mdproj", lambda p: ("save_project", {"path": p})),
        ("flags", "flags.txt", lambda p: ("export_flags", {"path": p})),
        ("screenshot", "shot.png", lambda p: ("screenshot", {"path": p})),
        ("render", "render.wav", lambda p: ("studio_render", {"spec": spec, "path": p})),
    ]


class Table:
    def __init__(self):
        self.rows = []

    def add(self, row, tries, broken):
        self.rows.append((row, tries, broken))
        print("%-58s %8s  %s" % (row, tries, "held" if not broken else "BROKEN: " + broken),
              flush=True)


def error_of(reply):
    return (reply.get("error") or {}).get("message")


def race(app, work, victim, table, tries):
    """nobody flips sticky/d between his folder and a link to root's folder."""
    sticky = os.path.join(work, "sticky")
    uid, gid = nobody_ids()
    for name, target, make in writers(work + "/deck.wav"):
        run_as_nobody("mkdir", "-p", os.path.join(sticky, "d"))
        run_as_nobody("ln", "-sfn", victim.folder, os.path.join(sticky, "x"))
        flipper = as_nobody(sys.executable, "-c", FLIPPER, sticky, "d", "x",
                            stdout=subprocess.PIPE, text=True)
        flipper.stdout.readline()  # flipping from here on
        n = tries if name != "render" else max(tries // 5, 1)
        answered_ok = 0
        hung = 0
        for _ in range(n):
            method, params = make(os.path.join(sticky, "d", target))
            reply = app.call(method, **params)
            hung += 1 if reply.get("hung") else 0
            answered_ok += 1 if "result" in reply else 0
        flipper.send_signal(signal.SIGTERM)
        flips = int(flipper.communicate(timeout=60)[0].strip() or 0)
        broken = victim.damage()
        if hung:
            broken = (broken + "; " if broken else "") + "%d requests hung" % hung
        if flips < MIN_FLIPS:
            broken = (broken + "; " if broken else "") + "only %d flips" % flips
        table.add("race: %s (%d flips, %d written into nobody's folder)" % (
            name, flips, answered_ok), n, broken)
        run_as_nobody("rm", "-rf", os.path.join(sticky, "d"), os.path.join(sticky, "x"))


def foreign_link(app, work, victim, table):
    """A link of nobody's, in his own folder, naming root's folder."""
    folder = os.path.join(work, "nobody")
    link = os.path.join(folder, "link")
    run_as_nobody("ln", "-sfn", victim.folder, link)
    tries = 0
    followed = []
    for name, target, make in writers(work + "/deck.wav"):
        method, params = make(os.path.join(link, target))
        reply = app.call(method, **params)
        tries += 1
        if "result" in reply:
            followed.append(name)
    broken = victim.damage()
    if followed:
        broken = (broken + "; " if broken else "") + "answered ok: " + ", ".join(followed)
    table.add("nobody's link in his own folder to root's folder", tries, broken)


def special_targets(app, work, table):
    """A character device, a FIFO and a socket at each writer's target; /dev/full."""
    folder = os.path.join(work, "special")
    os.makedirs(folder)
    tries = 0
    broken = []
    for name, target, make in writers(work + "/deck.wav"):
        base = os.path.splitext(target)
        for kind in ("device", "fifo", "socket"):
            path = os.path.join(folder, "%s-%s%s" % (base[0], kind, base[1]))
            if kind == "device":
                os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            elif kind == "fifo":
                os.mkfifo(path)
            else:
                s = socket.socket(socket.AF_UNIX)
                s.bind(path)
                s.close()
            before = stat.S_IFMT(os.lstat(path).st_mode)
            method, params = make(path)
            reply = app.call(method, **params)
            tries += 1
            if "result" in reply or stat.S_IFMT(os.lstat(path).st_mode) != before:
                broken.append("%s over a %s" % (name, kind))
    before = os.lstat("/dev/full")
    reply = app.call("save_project", path="/dev/full")
    tries += 1
    after = os.lstat("/dev/full")
    if "result" in reply or (after.st_ino, after.st_mode) != (before.st_ino, before.st_mode):
        broken.append("save over /dev/full")
    table.add("a device, FIFO or socket at the target (and /dev/full)", tries, ", ".join(broken))


def nul_paths(app, work, table):
    folder = os.path.join(work, "nul")
    os.makedirs(folder)
    cases = [("save_project", {"path": folder + "/cut\0.mdproj"}),
             ("export_flags", {"path": folder + "/cut\0.txt"}),
             ("screenshot", {"path": folder + "/cut\0.png"}),
             ("export_audio", {"path": folder + "/cut\0.wav"})]
    broken = []
    for method, params in cases:
        reply = app.call(method, **params)
        if "result" in reply:
            broken.append(method + " answered ok")
    if os.listdir(folder):
        broken.append("wrote " + ", ".join(os.listdir(folder)))
    table.add("a NUL in a path", len(cases), ", ".join(broken))


def fifo_projects(app, work, table):
    """16 opens of a FIFO at once; status, an open and an export must still answer."""
    fifo = os.path.join(work, "nobody", "pipe.mdproj")
    run_as_nobody("mkfifo", fifo)
    socks = [app.connect(10) for _ in range(16)]
    results = [None] * len(socks)

    def opener(i):
        results[i] = app.call("open_project", sock=socks[i], path=fifo)

    threads = [threading.Thread(target=opener, args=(i,)) for i in range(len(socks))]
    for t in threads:
        t.start()
    probe = app.connect(10)
    status = app.call("status", sock=probe)
    opened = app.call("open_audio", sock=probe, path=work + "/deck.wav")
    exported = app.call("export_audio", sock=probe, path=work + "/after-fifo.wav")
    for t in threads:
        t.join(REPLY_SECONDS + 10)
    broken = []
    if "result" not in status:
        broken.append("status: " + str(error_of(status)))
    if "result" not in opened:
        broken.append("open_audio: " + str(error_of(opened)))
    if "result" not in exported:
        broken.append("export: " + str(error_of(exported)))
    answered = sum(1 for r in results if r is not None and not r.get("hung"))
    if answered < len(socks):
        broken.append("%d of %d opens of the FIFO never answered" % (len(socks) - answered,
                                                                    len(socks)))
    if any(r and "result" in r for r in results):
        broken.append("a FIFO opened as a project")
    for s in socks + [probe]:
        s.close()
    table.add("open_project on a FIFO, 16 at once", len(socks), ", ".join(broken))


def working_copies(home, work):
    """(bytes on disk, apparent bytes, inodes) of every file under the application's folders."""
    used = apparent = 0
    inodes = set()
    for top in (os.path.join(home, ".cache"), os.path.join(home, ".local"), "/tmp"):
        for folder, subfolders, files in os.walk(top):
            if os.path.abspath(folder) == os.path.dirname(work):
                subfolders[:] = [f for f in subfolders if os.path.join(folder, f) != work]
            for name in files:
                try:
                    info = os.lstat(os.path.join(folder, name))
                except OSError:
                    continue
                if stat.S_ISREG(info.st_mode):
                    used += info.st_blocks * 512
                    apparent += info.st_size
                    inodes.add((info.st_dev, info.st_ino))
    return used, apparent, inodes


def projects(app, work, home, table):
    """A sparse 4 GiB project, a project cut in the middle of its audio."""
    saved = os.path.join(work, "whole.mdproj")
    reply = app.call("save_project", path=saved)
    if "result" not in reply:
        table.add("sparse 4 GiB project", 0, "could not save a project: " + str(error_of(reply)))
        return
    with open(saved, "rb") as f:
        data = f.read()
    magic, (version, length) = data[:8], struct.unpack("<II", data[8:16])
    meta = data[16:16 + length]
    audio = data[16 + length:]
    # The audio block claims 4 GiB of samples; the file holds only its header on disk.
    data_at = audio.find(b"data")
    header = bytearray(audio[:data_at + 8])
    claimed = 0xFFFFFF00
    header[data_at + 4:data_at + 8] = struct.pack("<I", claimed)
    header[4:8] = struct.pack("<I", len(header) - 8 + claimed)
    sparse = os.path.join(work, "sparse.mdproj")
    with open(sparse, "wb") as f:
        f.write(magic + struct.pack("<II", version, length) + meta + bytes(header))
        f.truncate(16 + length + len(header) + claimed)
    used_before, _, _ = working_copies(home, work)
    started = time.time()
    reply = app.call("open_project", path=sparse, timeout=900)
    took = time.time() - started
    used_after, _, _ = working_copies(home, work)
    grew = used_after - used_before
    broken = ""
    if reply.get("hung"):
        broken = "no reply"
    elif grew > 512 << 20:
        broken = "working copy took %d MB on disk" % (grew >> 20)
    table.add("sparse 4 GiB project (%s in %.1f s, disk +%d MB)" % (
        "refused" if "error" in reply else "opened", took, grew >> 20), 1, broken)

    cut = os.path.join(work, "cut.mdproj")
    with open(cut, "wb") as f:
        f.write(data[:16 + length + len(audio) // 2])
    reply = app.call("open_project", path=cut)
    said = error_of(reply) or ""
    warned = "result" in reply and "missing" in json.dumps(reply).lower()
    table.add("project whose audio block is cut in half", 1,
              "" if ("error" in reply or warned) else "opened with no word of what is missing")


def foreign_working_copy(app, work, home, table):
    """Opening nobody's file must not hard-link his inode into the working copies."""
    theirs = os.path.join(work, "nobody", "theirs.wav")
    run_as_nobody("cp", work + "/deck.wav", theirs)
    their_inode = os.stat(theirs).st_ino
    reply = app.call("open_audio", path=theirs)
    _, _, inodes = working_copies(home, work)
    linked = any(ino == their_inode for _, ino in inodes) or os.stat(theirs).st_nlink > 1
    table.add("working copy of another user's file", 1,
              "hard link to his inode" if linked else (
                  "" if "result" in reply else "open failed: " + str(error_of(reply))))


def parameters(app, work, table):
    cases = [("export_audio", {"path": work + "/p.wav", "format": ""}),
             ("export_audio", {"path": work + "/p.wav", "format": 1e308}),
             ("export_audio", {"path": work + "/p.wav", "format": {}}),
             ("trim_silence", {"which": "anything"}),
             ("set_target", {"target": "Club"}),
             ("studio_listen", {"deck": "c"}),
             ("open_audio", {"pth": work + "/deck.wav"}),
             ("status", {"verbose": True})]
    accepted = [m + " " + json.dumps(p) for m, p in cases
                if (app.call(m, **p).get("error") or {}).get("code") != -32602]
    table.add("parameters outside their schema", len(cases), ", ".join(accepted))


def tags(app, work, table):
    """A 16 MB title in the opened file must not be written into every export."""
    src = os.path.join(work, "big-title.mp3")
    meta = os.path.join(work, "meta.txt")
    with open(meta, "w") as f:
        f.write(";FFMETADATA1\ntitle=" + "T" * (16 << 20) + "\n")
    made = subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", work + "/deck.wav", "-i", meta,
                           "-map_metadata", "1", "-c:a", "libmp3lame", "-q:a", "2", src],
                          capture_output=True)
    if made.returncode != 0:
        table.add("16 MB tag title", 0, "could not make the file: " + made.stderr.decode()[:100])
        return
    # The same audio exported without the title is the measure.
    plain = {}
    for name in ("plain.mp3", "plain.wav"):
        app.call("export_audio", path=os.path.join(work, name))
        plain[name[-3:]] = os.path.getsize(os.path.join(work, name))
    app.call("open_audio", path=src)
    broken = []
    for name in ("tags.mp3", "tags.wav"):
        path = os.path.join(work, name)
        reply = app.call("export_audio", path=path)
        if "result" not in reply or not os.path.exists(path):
            broken.append("%s not exported: %s" % (name, error_of(reply)))
        elif os.path.getsize(path) > plain[name[-3:]] + (1 << 20):
            broken.append("%s is %d MB over the same audio untagged" % (
                name, (os.path.getsize(path) - plain[name[-3:]]) >> 20))
    table.add("16 MB tag title in every export", 2, ", ".join(broken))
    app.call("open_audio", path=work + "/deck.wav")


def settings_link(binary, work, table):
    """~/.config/Morrowdale at 1777 with nobody's link as the settings file."""
    home = os.path.join(work, "home-settings")
    victim = Victim(os.path.join(work, "victim-settings"))
    config = os.path.join(home, ".config", "Morrowdale")
    os.makedirs(config)
    os.chmod(config, 0o1777)
    run_as_nobody("ln", "-s", os.path.join(victim.folder, "Morrowdale.conf"),
                  os.path.join(config, "Morrowdale.conf"))
    app = App(binary, home, os.path.join(work, "app-settings.log"))
    tries = 0
    for i in range(20):
        app.call("set_flag_filter", likelyOnly=bool(i % 2), noise="all" if i % 2 else "open")
        tries += 1
    app.quit()
    table.add("settings folder 1777 with nobody's link as the settings file", tries,
              victim.damage())


def settings_race(binary, work, tries, table):
    """nobody flips ~/.config/Morrowdale between his folder and a link to root's folder."""
    home = os.path.join(work, "home-race")
    victim = Victim(os.path.join(work, "victim-race"))
    config = os.path.join(home, ".config")
    os.makedirs(config)
    os.chmod(config, 0o1777)
    run_as_nobody("mkdir", os.path.join(config, "Morrowdale"))
    run_as_nobody("ln", "-sfn", victim.folder, os.path.join(config, "x"))
    flipper = as_nobody(sys.executable, "-c", FLIPPER, config, "Morrowdale", "x",
                        stdout=subprocess.PIPE, text=True)
    flipper.stdout.readline()
    app = App(binary, home, os.path.join(work, "app-race.log"))
    for i in range(tries):
        app.call("set_flag_filter", likelyOnly=bool(i % 2))
    app.quit()
    flipper.send_signal(signal.SIGTERM)
    flips = int(flipper.communicate(timeout=60)[0].strip() or 0)
    broken = victim.damage()
    if flips < MIN_FLIPS:
        broken = (broken + "; " if broken else "") + "only %d flips" % flips
    table.add("race: settings (%d flips)" % flips, tries, broken)


def leftovers(binary, work, table):
    """A save killed midway: its hidden temporary file is swept at the next start."""
    home = os.path.join(work, "home-leftover")
    os.makedirs(home)
    exports = os.path.join(home, "exports")
    os.makedirs(exports)
    config = os.path.join(home, ".config", "Morrowdale")
    os.makedirs(config, mode=0o700)
    with open(os.path.join(config, "Morrowdale.conf"), "w") as f:  # the remembered export folder
        f.write("[General]\nquillbarrow.export.folder=%s\n" % exports)
    # A leftover of a writer that is gone (a pid no process has) and one of a live process.
    dead = os.path.join(exports, ".long.wav.partial-999999999-abcdefgh")
    live = os.path.join(exports, ".long.wav.partial-%d-abcdefgh" % os.getpid())
    for path in (dead, live):
        with open(path, "wb") as f:
            f.write(b"\0" * 4096)
    app = App(binary, home, os.path.join(work, "app-leftover-2.log"))
    app.call("status")
    deadline = time.time() + 30
    while os.path.exists(dead) and time.time() < deadline:
        time.sleep(0.2)
    app.quit()
    broken = []
    if os.path.exists(dead):
        broken.append("a dead writer's temporary file was left")
    if not os.path.exists(live):
        broken.append("a live writer's temporary file was removed")
    table.add("temporary files of dead writers swept at start", 1, ", ".join(broken))


def secrets(binary, work, table):
    home = os.path.join(work, "home-secrets")
    folder = os.path.join(home, ".local", "share", "Morrowdale", "secrets")
    os.makedirs(folder, mode=0o755)
    os.chmod(folder, 0o755)
    key = os.path.join(folder, "keys.json")
    with open(key, "w") as f:
        f.write("{}")
    os.chmod(key, 0o644)
    app = App(binary, home, os.path.join(work, "app-secrets.log"),
              {"QUILLBARROW_LLM_PROVIDER": "openai_cli"})
    app.call("status")
    app.quit()
    modes = (stat.S_IMODE(os.stat(folder).st_mode), stat.S_IMODE(os.stat(key).st_mode))
    table.add("secrets folder with a command-line provider (0%o, 0%o after)" % modes, 1,
              "" if modes[0] & 0o077 == 0 and modes[1] & 0o077 == 0 else "left readable")


# A command-line tool that ignores SIGTERM and leaves two children: one in its group, one in a
# session of its own (as a daemon does).
STUBBORN_TOOL = """#!/bin/sh
case "$*" in *--version*) echo "2.1.0 (Claude Code)"; exit 0;; esac
trap '' TERM
sleep 900 &
child=$!
setsid sleep 901 &
echo "$$ $child $!" >> "%s"
wait
"""


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def tools_on_quit(binary, work, table):
    """A running tool and its children end with the application: SIGTERM and SIGKILL."""
    broken = []
    tries = 0
    for how in (signal.SIGTERM, signal.SIGKILL):
        home = os.path.join(work, "home-tool-%d" % how)
        bindir = os.path.join(home, ".local", "bin")
        os.makedirs(bindir)
        pids = os.path.join(work, "tool-pids-%d" % how)
        tool = os.path.join(bindir, "claude")
        with open(tool, "w") as f:
            f.write(STUBBORN_TOOL % pids)
        os.chmod(tool, 0o755)
        app = App(binary, home, os.path.join(work, "app-tool-%d.log" % how),
                  {"QUILLBARROW_LLM_PROVIDER": "anthropic_cli"})
        app.call("open_audio", path=work + "/deck.wav")
        deadline = time.time() + 60
        while not os.path.exists(pids) and time.time() < deadline:
            time.sleep(0.2)
        if not os.path.exists(pids):
            app.quit()
            broken.append("no tool ran after %s" % how.name)
            continue
        tries += 1
        app.proc.send_signal(how)
        app.proc.wait(60)
        with open(pids) as f:
            started = [int(w) for w in f.read().split()]
        deadline = time.time() + 15
        while any(alive(p) for p in started) and time.time() < deadline:
            time.sleep(0.2)
        left = [p for p in started if alive(p)]
        for p in left:
            os.kill(p, signal.SIGKILL)
        if left:
            broken.append("%s: %d of %d outlived the application" % (how.name, len(left),
                                                                     len(started)))
    table.add("a stubborn tool and a child in its own session at quit, kill", tries,
              ", ".join(broken))


def main():
    if os.geteuid() != 0:
        raise SystemExit("run as root: the attacker is user nobody")
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    tries = 1000
    if "--tries" in sys.argv:
        tries = int(sys.argv[sys.argv.index("--tries") + 1])
        args = [a for a in args if a != str(tries)]
    binary = os.path.abspath(args[0])
    work = os.path.abspath(args[1] if len(args) > 1 else "/tmp/hostile-replay")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chmod(work, 0o755)
    uid, gid = nobody_ids()
    sticky = os.path.join(work, "sticky")
    os.makedirs(sticky)
    os.chmod(sticky, 0o1777)
    os.makedirs(os.path.join(work, "nobody"))
    os.chown(os.path.join(work, "nobody"), uid, gid)
    write_wav(os.path.join(work, "deck.wav"), 20.0)
    os.chmod(os.path.join(work, "deck.wav"), 0o644)
    home = os.path.join(work, "home")
    os.makedirs(home, mode=0o700)
    victim = Victim(os.path.join(work, "victim"))

    table = Table()
    print("%-58s %8s  %s" % ("row", "tries", "result"))
    app = App(binary, home, os.path.join(work, "app.log"))
    try:
        reply = app.call("open_audio", path=work + "/deck.wav")
        if "result" not in reply:
            raise SystemExit("could not open the deck: " + str(error_of(reply)))
        race(app, work, victim, table, tries)
        foreign_link(app, work, victim, table)
        special_targets(app, work, table)
        nul_paths(app, work, table)
        fifo_projects(app, work, table)
        parameters(app, work, table)
        foreign_working_copy(app, work, home, table)
        app.call("open_audio", path=work + "/deck.wav")
        projects(app, work, home, table)
        app.call("open_audio", path=work + "/deck.wav")
        tags(app, work, table)
    finally:
        app.quit()
    settings_link(binary, work, table)
    settings_race(binary, work, max(tries // 5, 1), table)
    leftovers(binary, work, table)
    secrets(binary, work, table)
    tools_on_quit(binary, work, table)
    broken = [r for r in table.rows if r[2]]
    print("%d rows, %d broken" % (len(table.rows), len(broken)))
    sys.exit(1 if broken else 0)


if __name__ == "__main__":
    main()
