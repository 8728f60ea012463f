#!/usr/bin/env bash
# Builds the agent reply fuzzer with clang (libFuzzer, AddressSanitizer) outside the normal build
# and runs it. Not part of the tests or CI.
#   fuzz/run_reply.sh [seconds] [libFuzzer flags…]   (default 600 s)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true
build="$root/build-fuzz"
"$root/fuzz/build.sh" reply_fuzzer
seeds="$build/reply-seeds"
mkdir -p "$seeds" "$build/reply-corpus"
printf '%s' '{"decision":{"kind":"plan","steps":[{"toolID":"trim_gain","params":{"db":-3},"userFacingExplanation":"x","targetRange":{"startFrame":0,"endFrame":48000},"points":[{"freqHz":100,"gainDb":-1}],"valueScore":3}]},"reasoning":"r","confidence":0.5}' >"$seeds/plan"
printf '%s' '{"decision":{"kind":"plan","steps":[{"toolID":"t","params":[{"name":"db","value":-3}]}]}}' >"$seeds/plan-list"
printf '%s' '{"decision":{"kind":"finalize","summary":"done"}}' >"$seeds/finalize"
printf '%s' '{"decision":{"kind":"rollback","rollbackSteps":2}}' >"$seeds/rollback"
printf '%s' '{"decision":{"kind":"continue_plan"}}' >"$seeds/continue"
printf '%s' 'Here you go: ```json {"decision":{"kind":"re_analyze"}} ``` thanks' >"$seeds/prose"
printf '%s' '{"narrative":"n","recommendations":[{"toolID":"t","params":{"a":1},"rationale":"r","valueScore":2}]}' >"$seeds/overview"
"$build/fuzz/reply_fuzzer" "$build/reply-corpus" "$seeds" -max_total_time="$seconds" \
    -rss_limit_mb=2048 -timeout=20 -max_len=65536 -detect_leaks=0 -print_final_stats=1 "$@"
