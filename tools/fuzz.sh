#!/usr/bin/env bash
# Runs the saved-state fuzzers of the checking build (tools/sanitize.sh builds them) from
# their seed corpora, each for the given time: the processor's state reader, the built
# bundle's IComponent::setState as a host calls it, and the LV2 bundle's state restore.
# Usage: bash tools/fuzz.sh [seconds per fuzzer]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${VELMO_ASAN_BUILD_DIR:-build-asan}
fuzzers=(velmo_state_fuzzer velmo_host_state_fuzzer velmo_lv2_state_fuzzer)
missing=0
for f in "${fuzzers[@]}"; do [ -x "$build/tests/fuzz/$f" ] || missing=1; done
if [ "$missing" = 1 ]; then
    source tools/checked-build.sh
    configure_fuzzing_build "$build"
    cmake --build "$build" --parallel "$(nproc)" --target "${fuzzers[@]}"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for fuzzer in state:corpus host_state:host-corpus lv2_state:lv2-corpus; do
    name=${fuzzer%%:*}
    mkdir -p "$work/$name"
    cp "tests/fuzz/${fuzzer#*:}"/* "$work/$name/"
    echo "== velmo_${name}_fuzzer for $seconds s"
    "$build/tests/fuzz/velmo_${name}_fuzzer" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=4096 -print_final_stats=1 "$work/$name"
done
