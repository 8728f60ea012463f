// The peer estimators of dj_mix_bench: two families apart from the engine read a track's tempo,
// beats and key. Reads one mono 44.1-kHz float32 little-endian file (the bench decodes it with
// ffmpeg) and prints one JSON line:
//   {"essentia": {"bpm", "beats": [s…], "keys": {profile: {"key", "scale", "strength"}}},
//    "beatroot": {"bpm", "beats": [s…]},
//    "krumhansl": {"key", "scale", "strength"}}
// The second key family is meyda's STFT chroma (another package, another front end than the
// essentia HPCP) matched to the Krumhansl–Kessler probe-tone profiles, the classic
// Krumhansl–Schmuckler reading: a key where both families agree is a reference.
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

try {
    const Meyda = require('meyda');
    const size = 16384; // 2.7 Hz bins: the bass octaves are told apart
    Meyda.bufferSize = size;
    Meyda.sampleRate = 44100;
    Meyda.windowingFunction = 'hanning';
    const sum = new Array(12).fill(0);
    for (let at = 0; at + size <= audio.length; at += size / 2) {
        const frame = audio.subarray(at, at + size);
        let power = 0;
        for (let i = 0; i < size; ++i) power += frame[i] * frame[i];
        const level = Math.sqrt(power / size);
        if (!(level > 1e-4)) continue;
        // Meyda scales each frame's chroma to its peak; the frame's level weighs it back.
        const chroma = Meyda.extract('chroma', Array.from(frame));
        for (let c = 0; c < 12; ++c) sum[c] += chroma[c] * level;
    }
    const major = [6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88];
    const minor = [6.33, 2.68, 3.52, 5.38, 2.6, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17];
    const pearson = (a, b) => {
        const ma = a.reduce((x, y) => x + y) / 12, mb = b.reduce((x, y) => x + y) / 12;
        let ab = 0, aa = 0, bb = 0;
        for (let i = 0; i < 12; ++i) {
            ab += (a[i] - ma) * (b[i] - mb);
            aa += (a[i] - ma) ** 2;
            bb += (b[i] - mb) ** 2;
        }
        return aa > 0 && bb > 0 ? ab / Math.sqrt(aa * bb) : 0;
    };
    const names = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
    let best = { key: '?', scale: 'major', strength: -2 };
    for (let root = 0; root < 12; ++root)
        for (const [scale, profile] of [['major', major], ['minor', minor]]) {
            const rotated = profile.map((_, c) => profile[(c - root + 12) % 12]);
            const r = pearson(sum, rotated);
            if (r > best.strength) best = { key: names[root], scale, strength: r };
        }
    out.krumhansl = best;
} catch (e) {
    out.krumhansl = { error: String(e) };
}

process.stdout.write(JSON.stringify(out) + '\n');
