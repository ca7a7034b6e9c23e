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

# The leak checker's record of a thread's dynamic TLS goes stale once a host test has
# unloaded the bundle again (seen with clang 14 and glibc 2.36: its tracer then crashes
# at exit). Without that record, the thread-locals of unloaded modules are no roots,
# which can only add leak reports, never hide one.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# JUCE's LV2 hosting leaks of its own (see the file); velmo-render's LV2 runs go through it.
export LSAN_OPTIONS=suppressions=$PWD/tools/lsan-juce-lv2-hosting.supp:print_suppressions=0
env -u DISPLAY ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900

VELMO_ASAN_BUILD_DIR="$build" bash tools/fuzz.sh "$seconds"
