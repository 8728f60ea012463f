#!/usr/bin/env bash
# Builds the control-line fuzzer with clang (libFuzzer, AddressSanitizer, UBSan) outside the
# normal build and runs it. Not part of the tests or CI.
#   fuzz/run_control.sh [seconds] [libFuzzer flags…]   (default 600 s)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true
for p in clang libclang-rt-14-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=" $p"
done
if [ -n "${missing:-}" ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi
"$root/scripts/setup"
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMORROWDALE_FUZZ=ON >/dev/null
cmake --build "$build" --target control_fuzzer --parallel 3
"$root/fuzz/make_control_seeds.sh" "$build/control-seeds" >/dev/null
mkdir -p "$build/control-corpus"
# Qt's own allocations outlive the process's static teardown: leaks are not judged here.
"$build/fuzz/control_fuzzer" "$build/control-corpus" "$build/control-seeds" \
    -dict="$root/fuzz/control.dict" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -timeout=20 -max_len=4096 -detect_leaks=0 -print_final_stats=1 "$@"
