#!/usr/bin/env bash
# CPU cost of VelmoCompressor against Debian's ZamCompX2 (package zam-plugins), both
# compressing with the same threshold, ratio, knee, attack and release, sidechain off,
# in one interleaved run, at blocks of 32, 64 and 512: first on dense material that
# keeps both compressing all the time, then on the demo groove with its soft bar (the
# quieter case), reported separately. Not part of CI.
# Usage: bash tools/bench-peer.sh [RUNS]   (VELMO_BUILD_DIR picks the build, default build;
#        VELMO_BENCH_MATERIALS="dense" skips the demo groove)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VELMO_BUILD_DIR:-build}
runs=${1:-9}
peer=/usr/lib/vst3/ZamCompX2.vst3

bash tools/setup.sh zam-plugins
[ -f "$build/bundle-path.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)" --target VelmoCompressor_VST3 velmo-render

cpu=$(lscpu | sed -n 's/^Model name: *//p')
unit=SSE2
grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo && unit=AVX2
grep -qw avx512f /proc/cpuinfo && grep -qw avx512dq /proc/cpuinfo && unit=AVX-512
echo "machine: $cpu ($unit), $(nproc) CPUs, $(uname -sr)"
for material in ${VELMO_BENCH_MATERIALS:-dense demo}; do
    # ZamCompX2 reads its own units as plain numbers (dB, ms); its knee is the full width.
    "$build/tools/velmo-render" --bench --runs "$runs" --seconds 10 --material "$material" \
        "$(cat "$build/bundle-path.txt")" \
            --set Threshold=-24dB --set Ratio=4 --set Knee=3dB --set Attack=5ms --set Release=120ms \
            --set "Side Chain=off" \
        "$peer" \
            --set Threshold=-24 --set Ratio=4 --set Knee=6 --set Attack=5 --set Release=120 \
            --set Sidechain=0 \
        2> >(grep -v "^DPF warning" >&2)
done
