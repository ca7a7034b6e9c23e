#!/usr/bin/env bash
# Builds everything (JUCE included) with the address and undefined-behaviour sanitizers
# and runs the whole test suite on it. Usage: bash tools/sanitize.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=${VELMO_ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DVELMO_BUILD_BENCH=OFF \
    -DVELMO_SANITIZE=address,undefined
cmake --build "$build" --parallel "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
env -u DISPLAY ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900
