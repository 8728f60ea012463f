#!/usr/bin/env bash
# Builds the command-line providers' output fuzzer with clang (libFuzzer, AddressSanitizer) outside
# the normal build and runs it. Not part of the tests or CI.
#   fuzz/run_cli_output.sh [seconds] [libFuzzer flags…]   (default 600 s)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true
build="$root/build-fuzz"
"$root/fuzz/build.sh" cli_output_fuzzer
seeds="$build/cli-output-seeds"
mkdir -p "$seeds" "$build/cli-output-corpus"
printf '%s' '{"type":"result","subtype":"success","is_error":false,"result":"ok","session_id":"s1","total_cost_usd":0.02,"structured_output":{"a":[1,2.5,{"b":null}]}}' >"$seeds/claude"
printf '%s' '[{"type":"system","session_id":"s"},{"type":"result","is_error":true,"subtype":"error_max_budget_usd","total_cost_usd":5.001,"session_id":"s"}]' >"$seeds/claude-list"
printf '%s\n' '{"type":"thread.started","thread_id":"t1"}' '{"type":"turn.started"}' \
    '{"type":"error","message":"Reconnecting... 1/5"}' \
    '{"type":"item.completed","item":{"id":"i","type":"agent_message","text":"{\"a\":1}"}}' \
    '{"type":"turn.completed","usage":{"input_tokens":1,"output_tokens":2}}' >"$seeds/codex"
printf '%s\n' '{"type":"turn.failed","error":{"message":"{\"error\":{\"message\":\"Rate limit\"}}"}}' >"$seeds/codex-failed"
printf '%s' '{"response":"{\"b\":1}","stats":{"models":{}}}' >"$seeds/gemini"
printf '%s\0%s' '' 'Attempt 1 failed with status 429. Retrying with backoff...' >"$seeds/gemini-stderr"
"$build/fuzz/cli_output_fuzzer" "$build/cli-output-corpus" "$seeds" -max_total_time="$seconds" \
    -rss_limit_mb=2048 -timeout=20 -max_len=65536 -detect_leaks=0 -print_final_stats=1 "$@"
