#!/usr/bin/env bash
# Builds the unit tests and the VST3 bundle with the thread sanitizer (JUCE included),
# runs the concurrency and soak tests, then the raw-host tests where presets load while
# an audio thread processes and an editor gesture runs. Usage: bash tools/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=${VELMO_TSAN_BUILD_DIR:-build-tsan}
source tools/checked-build.sh
configure_checking_build "$build" thread
cmake --build "$build" --parallel "$(nproc)" --target velmo_tests velmo_host_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
env -u DISPLAY "$build/tests/velmo_tests" --gtest_filter='Threads.*:Soak.*:Processor.*'
# Without DISPLAY the editor test starts an Xvfb of its own.
env -u DISPLAY "$build/tests/velmo_host_tests" \
    --gtest_filter='Bundle.PresetLoadsWhileTheAudioThreadAutomates:Bundle.ControllerTellsTheHostOfANewState:BundleEditor.*'
