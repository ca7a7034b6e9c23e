#!/usr/bin/env bash
# One checking build with clang, JUCE included: address and undefined-behaviour
# sanitizers plus fuzzing instrumentation. Runs the whole test suite on it, then the
# saved-state fuzzer. Usage: bash tools/sanitize.sh [fuzz seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
source tools/checked-build.sh
build=${VELMO_ASAN_BUILD_DIR:-build-asan}
configure_fuzzing_build "$build"
cmake --build "$build" --parallel "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
env -u DISPLAY ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900

VELMO_ASAN_BUILD_DIR="$build" bash tools/fuzz.sh "$seconds"
