#!/usr/bin/env bash
# Builds the two fuzzers with clang (libFuzzer, AddressSanitizer, UBSan) outside the normal build
# and runs them side by side, each for the given time: decode_fuzzer on the decoders, host_fuzzer
# through QBHost (open, measure, waveform peaks, tempo). Not part of the tests or CI.
#   fuzz/run.sh [seconds] [libFuzzer flags…]   (default 600 s)
# e.g. fuzz/run.sh 600 -detect_leaks=0 to go on past leaks inside the codec libraries.
# Each fuzzer's output goes to build-fuzz/<name>.log; findings are written as crash-* files in
# build-fuzz.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true
build="$root/build-fuzz"
"$root/fuzz/build.sh" decode_fuzzer host_fuzzer
"$root/fuzz/make_seeds.sh" "$build/seeds" >/dev/null
# The host fuzzer reads a second byte (the number of waveform buckets) after the extension byte.
mkdir -p "$build/host-seeds"
for seed in "$build"/seeds/*; do
    { head -c 1 "$seed"; printf '\x40'; tail -c +2 "$seed"; } >"$build/host-seeds/$(basename "$seed")"
done

run() { # name, seed folder, libFuzzer flags…
    local name="$1" seeds="$2"
    shift 2
    mkdir -p "$build/corpus-$name"
    # FFTW's plans live as long as the process on purpose: not a leak (tests/lsan.supp).
    (cd "$build" && LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
        "$build/fuzz/$name" "$build/corpus-$name" "$seeds" \
            -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=20 \
            -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/$name-" "$@" \
            >"$build/$name.log" 2>&1)
}
run decode_fuzzer "$build/seeds" "$@" &
decode=$!
run host_fuzzer "$build/host-seeds" "$@" &
host=$!
status=0
wait "$decode" || status=1
wait "$host" || status=1
for name in decode_fuzzer host_fuzzer; do
    echo "== $name"
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb|ERROR|SUMMARY|Test unit written" \
        "$build/$name.log" || true
done
exit "$status"
