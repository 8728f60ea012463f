#!/usr/bin/env python3
"""The walk a DJ takes through the real application, over its control port, on a fresh home.

    bench/dj_walk.py BINARY MIX.wav OUTDIR [--agent]

Starts BINARY under Xvfb with HOME set to an empty OUTDIR/home (no ~/Documents, no provider;
with --agent a command-line provider whose turns a scripted model answers), then opens the mix,
applies an effect by hand (the Effects popover's first tool on the whole mix) and undoes it,
runs the mix check, applies the first proposed cut, undoes and redoes it, adds a passage of the
mix recorded again to the repair stack and splices it in, renders a transition of two passages in
the Transition Studio, sets the Club target, exports WAV and MP3, saves a project, opens something
else, reopens the project and asks the window to close. Every step is timed, its reply and
`status` kept in OUTDIR/walk.json and a screenshot of what the user sees written to
OUTDIR/NN-step.png: look at each of them. It needs Xvfb, xdotool and ffmpeg on the PATH.
With --agent the Club target is set right after the open (the master is made for it), the
scripted overview's steps are approved with Return (no text field has focus) and the walk waits
for the master the finalize step exports, then reads its loudness and true peak with libebur128.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

OVERVIEW = {
    "narrative": "A long club mix, quieter than a club master.",
    "recommendations": [
        {"toolID": "apply_loudness_normalize",
         "params": {"target_lufs": -8, "true_peak_db": -0.3},
         "rationale": "Bring the mix to the club target under its ceiling.", "valueScore": 80},
        {"toolID": "finalize_session", "params": {}, "rationale": "Export the master."},
    ],
}


class App:
    def __init__(self, binary, home, display, agent):
        self.home = home
        env = dict(os.environ)
        env.update({"HOME": home, "DISPLAY": display, "QT_QPA_PLATFORM": "xcb",
                    "XDG_DATA_HOME": "", "XDG_CONFIG_HOME": "", "XDG_CACHE_HOME": ""})
        for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            del env[key]
        self.port = free_port()
        env["QUILLBARROW_CONTROL_PORT"] = str(self.port)
        if agent:
            bindir = os.path.join(home, ".local", "bin")
            os.makedirs(bindir, exist_ok=True)
            tool = os.path.join(bindir, "claude")
            with open(tool, "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(tool, 0o700)
            env["QUILLBARROW_LLM_PROVIDER"] = "anthropic_cli"
            env["QUILLBARROW_MOCK_LLM"] = "[]"
            env["QUILLBARROW_MOCK_SET_OVERVIEW"] = json.dumps(OVERVIEW)
        self.log = open(os.path.join(os.path.dirname(home), "app.log"), "w")
        self.proc = subprocess.Popen([binary], env=env, stdout=self.log, stderr=self.log)
        self.sock = None
        self.id = 0
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                break
            except OSError:
                time.sleep(0.2)
        if self.sock is None:
            raise SystemExit("the application did not open its port")
        self.sock.settimeout(900)
        self.buf = b""

    def call(self, method, **params):
        self.id += 1
        request = {"jsonrpc": "2.0", "id": self.id, "method": method}
        if params:
            request["params"] = params
        self.sock.sendall((json.dumps(request) + "\n").encode())
        while b"\n" not in self.buf:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise SystemExit(f"the port closed during {method}")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def loudness(path):
    """Integrated loudness (LUFS) and true peak (dBTP) of a file by libebur128, the reference
    implementation of the standard (not the application's own report): ffmpeg decodes, the library
    measures."""
    import ctypes
    import math
    lib = ctypes.CDLL("libebur128.so.1")
    lib.ebur128_init.restype = ctypes.c_void_p
    lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    lib.ebur128_add_frames_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
    lib.ebur128_loudness_global.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
    lib.ebur128_true_peak.argtypes = [ctypes.c_void_p, ctypes.c_uint,
                                      ctypes.POINTER(ctypes.c_double)]
    lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    mode_i, mode_true_peak = (1 << 2) | 1, (1 << 5) | (1 << 4) | 1
    rate = 44100
    state = ctypes.c_void_p(lib.ebur128_init(2, rate, mode_i | mode_true_peak))
    decoder = subprocess.Popen(["ffmpeg", "-v", "error", "-i", path, "-ac", "2", "-ar", str(rate),
                                "-f", "f32le", "-"], stdout=subprocess.PIPE)
    chunk = 8 * rate  # a second of frames, two float channels
    while True:
        data = decoder.stdout.read(chunk)
        if not data:
            break
        buf = ctypes.create_string_buffer(data, len(data))
        lib.ebur128_add_frames_float(state, buf, len(data) // 8)
    decoder.wait()
    lufs, peak = ctypes.c_double(), 0.0
    lib.ebur128_loudness_global(state, ctypes.byref(lufs))
    for channel in range(2):
        value = ctypes.c_double()
        lib.ebur128_true_peak(state, channel, ctypes.byref(value))
        peak = max(peak, value.value)
    lib.ebur128_destroy(ctypes.byref(state))
    return lufs.value, 20 * math.log10(peak) if peak > 0 else -math.inf


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def duration(path):
    if not os.path.exists(path):
        return "missing"
    return subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                           "csv=p=0", path], capture_output=True, text=True).stdout.strip()


def main():
    binary, mix, out = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    agent = "--agent" in sys.argv
    shutil.rmtree(out, ignore_errors=True)
    home = os.path.join(out, "home")
    os.makedirs(home)
    display = ":%d" % (90 + os.getpid() % 50)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    app = App(binary, home, display, agent)
    record = []
    shots = [0]

    # `since`: when the user's action began, for a step whose reply only reads the outcome.
    def step(name, method, since=None, **params):
        begun = time.time()
        reply = app.call(method, **params)
        took = time.time() - (since or begun)
        status = app.call("status").get("result")
        shots[0] += 1
        png = os.path.join(out, "%02d-%s.png" % (shots[0], name))
        app.call("screenshot", path=png)
        record.append({"step": name, "method": method, "seconds": round(took, 2),
                       "reply": reply, "status": status, "screenshot": png})
        brief = reply.get("error", {}).get("message") if "error" in reply else "ok"
        print(f"{name:14s} {took:7.2f} s  {brief}", flush=True)
        return reply

    def wait_for(predicate, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            s = app.call("status")["result"]
            if predicate(s):
                return s
            time.sleep(0.5)
        return None

    def key(name):
        subprocess.run(["xdotool", "key", "--clearmodifiers", name],
                       env=dict(os.environ, DISPLAY=display))

    def focus_window():
        # Xvfb runs no window manager: when a sheet closes nothing hands the keyboard back to the
        # main window, as a desktop's window manager does, so the walk does it.
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Morrowdale", "windowfocus"],
                       env=dict(os.environ, DISPLAY=display))

    try:
        step("start", "status")
        step("open", "open_audio", path=mix)
        if agent:
            # A DJ picks the club target before approving a club master, so the finalized row
            # compares the master with the goal it was made for.
            step("target", "set_target", target="club")
            s = wait_for(lambda s: s.get("agentState") == "awaiting your approval", 300)
            step("overview", "status")
            settled = ("awaiting your approval", "finalized", "error", "idle")
            for n in range(4):
                if s is None or s.get("agentState") != "awaiting your approval":
                    break
                begun = time.time()
                revision = s.get("revision")
                key("Return")
                # The step applies (or the finalize exports) and the column settles again.
                s = wait_for(lambda s: s.get("revision") != revision
                             or s.get("agentState") in ("finalized", "error"), 600)
                s = wait_for(lambda s: s.get("agentState") in settled
                             and not s.get("editingLocked"), 600)
                step("approve%d" % (n + 1), "status", since=begun)
                if s and s.get("agentState") in ("finalized", "error"):
                    break
            s = wait_for(lambda s: s.get("agentState") in ("finalized", "error")
                         and not s.get("editingLocked"), 120)
            step("finalized", "status")
            masters = []
            for root, _, files in os.walk(home):
                masters += [os.path.join(root, f) for f in files
                            if f.endswith((".wav", ".mp3")) and "cache" not in root]
            for m in masters:
                print("master", m, "LUFS %.2f true peak %.2f dBTP" % loudness(m))
        if not agent:
            # An effect by hand: the transport bar's Effects button (where it sits on a fresh
            # 1100 × 741 window before the mix check has lengthened the column) opens the
            # popover on its first tool, Return applies it to the whole mix; then it is undone.
            wait_for(lambda s: s.get("bpm") and not s.get("editingLocked"), 120)
            revision = app.call("status")["result"].get("revision")
            begun = time.time()
            subprocess.run(["xdotool", "mousemove", "603", "373", "click", "1"],
                           env=dict(os.environ, DISPLAY=display))
            time.sleep(1.0)  # the popover opens and takes the keyboard
            key("Return")
            s = wait_for(lambda s: s.get("revision") != revision and not s.get("editingLocked"),
                         120)
            step("effect", "status", since=begun)
            if s is None:
                print("effect: nothing applied (the Effects button has moved?)")
            step("effect-undo", "undo")
        step("scan", "scan_mix")
        wait_for(lambda s: s.get("scanStage") in ("done", None) and not s.get("scanning"), 600)
        flags = step("flags", "list_flags")
        flagged = flags.get("result", {}).get("flags", [])
        cut = None
        for f in flagged:
            reply = app.call("propose_cut", flag=f["id"])
            if "result" in reply:
                cut = f
                break
        if cut:
            step("reveal", "reveal_flag", flag=cut["id"])
            step("apply-cut", "apply_cut")
            step("undo", "undo")
            step("redo", "redo")
        # Repair: a passage of the hour recorded again (cut here from the mix itself, so it
        # holds the same music), added to the repair stack, matched and spliced in.
        recording = os.path.join(out, "recording.wav")
        ffmpeg("-ss", "900", "-t", "45", "-i", mix, recording)
        step("repair-add", "add_recording", path=recording)
        repairs = step("repairs", "list_repairs").get("result", {}).get("repairs", [])
        ready = [r for r in repairs if r.get("state") == "ready"]
        if ready:
            step("repair-apply", "apply_repair", repair=ready[0]["id"])
        # Transition Studio: two passages of the hour as the decks, measured, opened in the
        # Studio and rendered into a transition.
        decks = []
        for name, start in (("deck-a", "300"), ("deck-b", "2400")):
            path = os.path.join(out, name + ".wav")
            ffmpeg("-ss", start, "-t", "120", "-i", mix, path)
            decks.append((path, step("studio-" + name, "studio_analyze", path=path)
                          .get("result", {})))
        (a, info_a), (b, info_b) = decks
        if info_a.get("bpm") and info_b.get("bpm"):
            phrases_a = info_a.get("phraseStarts") or [0.0]
            spec = {"bpm": info_a["bpm"],
                    "a": {"file": a, "outPhraseStart": phrases_a[len(phrases_a) // 2],
                          "bpm": info_a["bpm"]},
                    "b": {"file": b, "inPhraseStart": (info_b.get("phraseStarts") or [0.0])[0],
                          "bpm": info_b["bpm"]}}
            step("studio-open", "studio_open", spec=spec)
            rendered = os.path.join(out, "studio.wav")
            step("studio-render", "studio_render", spec=spec, path=rendered)
            print(f"studio.wav: {duration(rendered)} s by ffprobe")
            key("Escape")
            time.sleep(0.5)
            focus_window()
        if not agent:
            step("target", "set_target", target="club")
        exports = home  # an explicit path at the port must name an existing folder
        step("export-wav", "export_audio", path=os.path.join(exports, "walk.wav"))
        step("export-mp3", "export_audio", path=os.path.join(exports, "walk.mp3"))
        project = os.path.join(home, "walk.mdproj")
        step("save", "save_project", path=project)
        step("reopen", "open_project", path=project)
        for f in ("walk.wav", "walk.mp3"):
            print(f"{f}: {duration(os.path.join(exports, f))} s by ffprobe")
        key("ctrl+q")
        time.sleep(1.5)
        shots[0] += 1
        # The close question is a window of its own: the whole screen is grabbed, not the app's.
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-i", display,
                        "-frames:v", "1", os.path.join(out, "%02d-quit.png" % shots[0])])
        key("Return")
    finally:
        with open(os.path.join(out, "walk.json"), "w") as f:
            json.dump(record, f, indent=1)
        try:
            app.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            app.proc.send_signal(signal.SIGTERM)
            app.proc.wait(timeout=20)
        print("exit", app.proc.returncode)
        xvfb.terminate()


if __name__ == "__main__":
    main()
