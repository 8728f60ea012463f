#!/usr/bin/env bash
# Builds the project-file fuzzer with clang (libFuzzer, AddressSanitizer, UBSan) outside the
# normal build and runs it. Not part of the tests or CI.
#   fuzz/run_project.sh [seconds] [libFuzzer flags…]   (default 600 s)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true
build="$root/build-fuzz"
"$root/fuzz/build.sh" project_fuzzer
"$root/fuzz/make_project_seeds.sh" "$build/project-seeds" >/dev/null
mkdir -p "$build/project-corpus"
# Qt's own allocations outlive the process's static teardown: leaks are not judged here.
"$build/fuzz/project_fuzzer" "$build/project-corpus" "$build/project-seeds" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=20 \
    -max_len=65536 -detect_leaks=0 -print_final_stats=1 "$@"
