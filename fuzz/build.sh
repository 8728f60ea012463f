#!/usr/bin/env bash
# Builds the named fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) in build-fuzz,
# outside the normal build, installing clang and its runtime first when they are missing.
#   fuzz/build.sh TARGET…
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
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
cmake --build "$build" --parallel 3 --target "$@"
