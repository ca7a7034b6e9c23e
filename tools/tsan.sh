#!/usr/bin/env bash
# Builds the unit tests with the thread sanitizer (JUCE included) and runs the
# concurrency and soak tests on it. Usage: bash tools/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=${VELMO_TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DVELMO_BUILD_BENCH=OFF \
    -DVELMO_SANITIZE=thread
cmake --build "$build" --parallel "$(nproc)" --target velmo_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
env -u DISPLAY "$build/tests/velmo_tests" --gtest_filter='Threads.*:Soak.*:Processor.*'
