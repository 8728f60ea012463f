#!/usr/bin/env bash
# Writes small seed files for the decode fuzzer into the folder given (default fuzz/seeds): a
# tone as WAV (16/24-bit, float), FLAC, MP3, Ogg and M4A, each prefixed with the byte that makes
# the fuzzer name it with the matching extension.
set -euo pipefail
out="${1:-$(dirname "$0")/seeds}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffmpeg -v quiet -f lavfi -i "sine=frequency=440:duration=0.05" -ac 2 -ar 22050 -c:a pcm_s16le "$work/a16.wav"
ffmpeg -v quiet -i "$work/a16.wav" -c:a pcm_s24le "$work/a24.wav"
ffmpeg -v quiet -i "$work/a16.wav" -c:a pcm_f32le "$work/af.wav"
ffmpeg -v quiet -i "$work/a16.wav" "$work/a.flac"
ffmpeg -v quiet -i "$work/a16.wav" -c:a libmp3lame -b:a 64k "$work/a.mp3"
ffmpeg -v quiet -i "$work/a16.wav" -c:a libvorbis "$work/a.ogg" 2>/dev/null || true
ffmpeg -v quiet -i "$work/a16.wav" -c:a aac "$work/a.m4a"
# First byte: 0 .wav, 1 .mp3, 2 .flac, 3 other (see decode_fuzzer.cpp).
prefix() { printf "\\x$(printf '%02x' "$1")" | cat - "$2" > "$out/$3"; }
prefix 0 "$work/a16.wav" wav16
prefix 0 "$work/a24.wav" wav24
prefix 0 "$work/af.wav" wavfloat
prefix 2 "$work/a.flac" flac
prefix 1 "$work/a.mp3" mp3
[ -f "$work/a.ogg" ] && prefix 3 "$work/a.ogg" ogg
prefix 3 "$work/a.m4a" m4a
echo "seeds in $out"
