#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer, UBSan) outside the normal build and
# runs them side by side, each for the given time: decode_fuzzer on the decoders, host_fuzzer
# through QBHost (open, measure, waveform peaks, tempo), control_fuzzer on the control port's
# lines and dispatch against the real state, project_fuzzer on project files. Not part of the
# tests or CI.
#   fuzz/run.sh [seconds] [libFuzzer flags…]   (default 600 s)
# e.g. fuzz/run.sh 600 -detect_leaks=0 to go on past leaks inside the codec libraries.
# FUZZERS="control_fuzzer" fuzz/run.sh 600 runs only the ones named.
# Each fuzzer's output goes to build-fuzz/<name>.log; findings are written as <name>-crash-*
# files in build-fuzz.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true
build="$root/build-fuzz"
fuzzers="${FUZZERS:-decode_fuzzer host_fuzzer control_fuzzer project_fuzzer}"
# shellcheck disable=SC2086
"$root/fuzz/build.sh" $fuzzers
"$root/fuzz/make_seeds.sh" "$build/seeds" >/dev/null
"$root/fuzz/make_control_seeds.sh" "$build/control-seeds" >/dev/null
"$root/fuzz/make_project_seeds.sh" "$build/project-seeds" >/dev/null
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
            -print_final_stats=1 -artifact_prefix="$build/$name-" "$@" \
            >"$build/$name.log" 2>&1)
}
pids=()
for name in $fuzzers; do
    case "$name" in
    decode_fuzzer) run decode_fuzzer "$build/seeds" -max_len=65536 "$@" & ;;
    host_fuzzer) run host_fuzzer "$build/host-seeds" -max_len=65536 "$@" & ;;
    # Qt's own allocations outlive the process's static teardown: leaks are not judged there.
    control_fuzzer)
        run control_fuzzer "$build/control-seeds" -dict="$root/fuzz/control.dict" \
            -max_len=4096 -detect_leaks=0 "$@" & ;;
    project_fuzzer) run project_fuzzer "$build/project-seeds" -max_len=65536 -detect_leaks=0 "$@" & ;;
    *) echo "unknown fuzzer $name" >&2; exit 2 ;;
    esac
    pids+=("$!")
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for name in $fuzzers; do
    echo "== $name"
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb|ERROR|SUMMARY|Test unit written" \
        "$build/$name.log" || true
done
exit "$status"
