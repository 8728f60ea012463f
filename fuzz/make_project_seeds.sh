#!/usr/bin/env bash
# Writes seed inputs for the project fuzzer into the folder given (default fuzz/project-seeds):
# project files (current and legacy magic, every optional record, a tiny float WAV), bare
# metadata blocks and session records, each prefixed with the byte that picks the decoder
# (0 project file, 1 metadata, 2 session record; see project_fuzzer.cpp).
set -euo pipefail
out="${1:-$(dirname "$0")/project-seeds}"
mkdir -p "$out"
python3 - "$out" <<'PY'
import json, struct, sys, os
out = sys.argv[1]

def wav(frames=8, channels=2, rate=44100):
    data = struct.pack("<%df" % (frames * channels), *([1.5, -0.25] * frames)[: frames * channels])
    fmt = struct.pack("<HHIIHHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32, 0)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"fact" + struct.pack("<II", 4, frames)
    body += b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body

minimal = {"savedAt": 1.5, "goal": {"target": "club"}, "editCursorFrame": 0,
           "viewport": {"startFrame": 0, "framesPerPixel": 1}}
full = dict(minimal, sourceFilename="Set.wav",
            goal={"target": "custom", "targetLUFS": -9.5, "notes": "warm"},
            selection={"startFrame": 10, "endFrame": 2},
            history=[{"turn": 1, "tool": "limiter"}],
            setOverview={"summary": "two decks", "sections": [1, 2]},
            plan={"turn": 2, "reasoning": "quiet", "confidence": 0.5, "currentIndex": 0,
                  "steps": [{"kind": "applyTool", "step": {"tool": "eq"}, "adjustments": ["x"]},
                            {"kind": "rollback", "step": {}, "adjustments": []}]},
            mixCheck={"flags": [{"kind": "loop", "start": 1, "end": 2, "confidence": 0.9,
                                 "note": "n", "noise": True, "period": 0.5, "repeats": 2}],
                      "current": True},
            trackTags={"title": "T", "artist": "", "album": "", "genre": "", "comment": "",
                       "year": "2025", "trackNumber": "1", "artworkPNG": "iVBORw0K"})

def project(meta, magic=b"MDPROJ\0\0", audio=None):
    text = json.dumps(meta, separators=(",", ":")).encode()
    return magic + struct.pack("<II", 1, len(text)) + text + (wav() if audio is None else audio)

def write(name, mode, payload):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([mode]) + payload)

write("project-minimal", 0, project(minimal))
write("project-full", 0, project(full))
write("project-legacy", 0, project(full, magic=b"QBPROJ\0\0"))
write("project-no-audio", 0, project(minimal, audio=b""))
write("metadata-full", 1, json.dumps(full).encode())
write("metadata-minimal", 1, json.dumps(minimal).encode())
session = {"version": 1, "sessionID": "0F8E3C1A-6B2D-4E5F-9A7B-1C2D3E4F5A6B",
           "llmSessionID": "conv", "sourceURL": "file:///music/set.wav",
           "goal": {"target": "club", "targetLUFS": -9, "targetPeakDbfs": -1, "notes": "n"},
           "turns": [{"turn": 1}], "budgetUSDSpent": 0.25,
           "createdAt": "2025-03-14T09:26:53Z", "updatedAt": "2025-03-14T09:27:53Z",
           "finalized": False, "lastExportURL": "file:///out.wav"}
write("session", 2, json.dumps(session, indent=2, sort_keys=True).encode())
PY
echo "seeds in $out"
