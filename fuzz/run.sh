#!/usr/bin/env bash
# Builds the decode fuzzer with clang (libFuzzer, AddressSanitizer, UBSan) outside the normal
# build and runs it. Not part of the tests or CI.
#   fuzz/run.sh [seconds] [libFuzzer flags…]   (default 600 s)
# e.g. fuzz/run.sh 600 -detect_leaks=0 to go on past leaks inside the codec libraries.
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
cmake --build "$build" --target decode_fuzzer
"$root/fuzz/make_seeds.sh" "$build/seeds" >/dev/null
mkdir -p "$build/corpus"
"$build/fuzz/decode_fuzzer" "$build/corpus" "$build/seeds" -max_total_time="$seconds" \
    -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=20 -max_len=65536 -print_final_stats=1 "$@"
