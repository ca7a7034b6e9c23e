#!/usr/bin/env bash
# One checking build with clang, JUCE included: address and undefined-behaviour
# sanitizers plus fuzzing instrumentation. Runs the whole test suite on it, then the
# saved-state fuzzer. Usage: bash tools/sanitize.sh [fuzz seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash tools/setup.sh clang libclang-rt-14-dev
build=${VELMO_ASAN_BUILD_DIR:-build-asan}
# -O1 keeps the instrumented JUCE build short
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DVELMO_BUILD_BENCH=OFF -DVELMO_BUILD_FUZZ=ON -DVELMO_SANITIZE=address,undefined
cmake --build "$build" --parallel "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
env -u DISPLAY ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900

VELMO_ASAN_BUILD_DIR="$build" bash tools/fuzz.sh "$seconds"
