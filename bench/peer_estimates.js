// The peer estimators of dj_mix_bench: two families apart from the engine read a track's tempo,
// beats and key. Reads one mono 44.1-kHz float32 little-endian file (the bench decodes it with
// ffmpeg) and prints one JSON line:
//   {"essentia": {"bpm", "beats": [s…], "keys": {profile: {"key", "scale", "strength"}}},
//    "beatroot": {"bpm", "beats": [s…]}}
//
//   NODE_PATH=DIR/peers/node_modules node bench/peer_estimates.js FILE.f32
'use strict';
const fs = require('fs');

const raw = fs.readFileSync(process.argv[2]);
const audio = new Float32Array(raw.buffer, raw.byteOffset, Math.floor(raw.length / 4));
const out = {};

try {
    const { Essentia, EssentiaWASM } = require('essentia.js');
    const essentia = new Essentia(EssentiaWASM);
    const signal = essentia.arrayToVector(audio);
    const rhythm = essentia.RhythmExtractor2013(signal, 208, 'degara', 40);
    // Keys by three profiles: a key is a reference where profiles of other origins agree.
    const keys = {};
    for (const profile of ['bgate', 'edma', 'temperley']) {
        const k = essentia.KeyExtractor(signal, true, 4096, 4096, 12, 3500, 60, 25, 0.2, profile,
                                        44100, 0.0001, 440, 'cosine', 'hann');
        keys[profile] = { key: k.key, scale: k.scale, strength: k.strength };
    }
    out.essentia = {
        bpm: rhythm.bpm,
        beats: Array.from(essentia.vectorToArray(rhythm.ticks)),
        keys,
    };
} catch (e) {
    out.essentia = { error: String(e) };
}

try {
    const MusicTempo = require('music-tempo');
    const mt = new MusicTempo(audio);
    out.beatroot = { bpm: Number(mt.tempo), beats: mt.beats.map(Number) };
} catch (e) {
    out.beatroot = { error: String(e) };
}

process.stdout.write(JSON.stringify(out) + '\n');
