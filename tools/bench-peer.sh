#!/usr/bin/env bash
# CPU cost of VelmoCompressor against Debian's ZamCompX2 (package zam-plugins), both
# compressing with the same threshold, ratio, knee, attack and release, sidechain off,
# in one interleaved run, at blocks of 32, 64 and 512: first on dense material that
# keeps both compressing all the time, then on the demo groove with its soft bar (the
# quieter case), reported separately. Once per vector path that this machine has, each
# held by glibc's tunable as a user would hold it (the peer runs under the same hold),
# then a table of the ratios per path. Not part of CI.
# Usage: bash tools/bench-peer.sh [RUNS]   (VELMO_BUILD_DIR picks the build, default build;
#        VELMO_BENCH_MATERIALS="dense" skips the demo groove; VELMO_BENCH_BASELINE names
#        another build's VelmoCompressor.vst3 to run in the same rounds, as "before")
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VELMO_BUILD_DIR:-build}
runs=${1:-9}
peer=/usr/lib/vst3/ZamCompX2.vst3
baseline=${VELMO_BENCH_BASELINE:-}

bash tools/setup.sh zam-plugins
[ -f "$build/bundle-path.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)" --target VelmoCompressor_VST3 velmo-render

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) CPUs, $(uname -sr), $(date -u '+%Y-%m-%d %H:%M UTC')"
ours=(--set Threshold=-24dB --set Ratio=4 --set Knee=3dB --set Attack=5ms --set Release=120ms --set "Side Chain=off")
summary=()
for material in ${VELMO_BENCH_MATERIALS:-dense demo}; do
    seen=" "
    # No hold, then AVX2 (-AVX512F), then SSE2 (-AVX2): names glibc accepts.
    for hold in "" -AVX512F -AVX2; do
        targets=("$(cat "$build/bundle-path.txt")" "${ours[@]}")
        [ -n "$baseline" ] && targets+=("$baseline" "${ours[@]}")
        # ZamCompX2 reads its own units as plain numbers (dB, ms); its knee is the full width.
        targets+=("$peer" --set Threshold=-24 --set Ratio=4 --set Knee=6 --set Attack=5 --set Release=120 --set Sidechain=0)
        out=$(GLIBC_TUNABLES=${hold:+glibc.cpu.hwcaps=$hold} "$build/tools/velmo-render" --bench --runs "$runs" \
                  --seconds 10 --material "$material" "${targets[@]}" 2> >(grep -v "^DPF warning" >&2))
        path=$(sed -n 's/.*vector path: //p' <<< "$out")
        case "$seen" in *" $path "*) continue ;; esac   # this machine lacks the wider path
        seen+="$path "
        echo "== $material, vector path $path${hold:+ (GLIBC_TUNABLES=glibc.cpu.hwcaps=$hold)}"
        echo "$out"
        # The s/s rows in the order of the targets: ours, [baseline,] the peer.
        summary+=("$(awk -v m="$material" -v p="$path" -v b="${baseline:+1}" '
            / s\/s/ && !/^\(/ { n++; for (k = 0; k < 3; k++) r[n, k] = $(2 + 2 * k) }
            /^instances per core/ && !inst { inst = $0; sub (/.*: /, "", inst) }
            END {
                peer = n
                line = sprintf ("| %s | %s |", m, p)
                for (k = 0; k < 3; k++) line = line sprintf (" %.2f |", r[1, k] / r[peer, k])
                if (b) for (k = 0; k < 3; k++) line = line sprintf (" %.2f |", r[2, k] / r[peer, k])
                printf "%s %s |\n", line, inst
            }' <<< "$out")")
    done
done
echo
echo "ZamCompX2's CPU / ours (higher is better), the median of $runs interleaved runs per block:"
if [ -n "$baseline" ]; then
    echo "| material | vector path | 32 | 64 | 512 | before: 32 | 64 | 512 | our instances per core at 48 kHz |"
    echo "|---|---|---|---|---|---|---|---|---|"
else
    echo "| material | vector path | 32 | 64 | 512 | our instances per core at 48 kHz |"
    echo "|---|---|---|---|---|---|"
fi
printf '%s\n' "${summary[@]}"
