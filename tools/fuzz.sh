#!/usr/bin/env bash
# Builds the saved-state fuzzer with clang (address and undefined-behaviour checks) and
# runs it from the seed corpus. Usage: bash tools/fuzz.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash tools/setup.sh clang libclang-rt-14-dev
build=${VELMO_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCH=OFF -DVELMO_BUILD_FUZZ=ON \
    -DVELMO_SANITIZE=address,undefined
cmake --build "$build" --parallel "$(nproc)" --target velmo_state_fuzzer
corpus=$(mktemp -d)
cp tests/fuzz/corpus/* "$corpus/"
"$build/tests/fuzz/velmo_state_fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 "$corpus"
