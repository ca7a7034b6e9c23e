#!/usr/bin/env bash
# Builds the unit tests with the thread sanitizer (JUCE included) and runs the
# concurrency and soak tests on it. Usage: bash tools/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=${VELMO_TSAN_BUILD_DIR:-build-tsan}
source tools/checked-build.sh
configure_checking_build "$build" thread
cmake --build "$build" --parallel "$(nproc)" --target velmo_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
env -u DISPLAY "$build/tests/velmo_tests" --gtest_filter='Threads.*:Soak.*:Processor.*'
