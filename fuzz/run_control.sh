#!/usr/bin/env bash
# Builds the control-line fuzzer with clang (libFuzzer, AddressSanitizer, UBSan) outside the
# normal build and runs it. Not part of the tests or CI.
#   fuzz/run_control.sh [seconds] [libFuzzer flags…]   (default 600 s)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true
build="$root/build-fuzz"
"$root/fuzz/build.sh" control_fuzzer
"$root/fuzz/make_control_seeds.sh" "$build/control-seeds" >/dev/null
mkdir -p "$build/control-corpus"
# Qt's own allocations outlive the process's static teardown: leaks are not judged here.
# An input runs its edits on the app's worker threads and waits for them (0.2-0.6 s each under
# the sanitizers at rest); on a core shared with other work a niced run waits 20-30 s for the
# same input, so the time-out is set for a busy machine, not for a hang.
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" "$build/fuzz/control_fuzzer" "$build/control-corpus" "$build/control-seeds" \
    -dict="$root/fuzz/control.dict" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -timeout=120 -max_len=4096 -detect_leaks=0 -print_final_stats=1 "$@"
