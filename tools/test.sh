#!/usr/bin/env bash
# Sets up, builds and runs every test. Usage: bash tools/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=${VELMO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)"
# Window tests start a private virtual X server each (Xvfb), so parallel tests never
# share a screen or a mouse.
env -u DISPLAY ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
