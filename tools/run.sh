#!/usr/bin/env bash
# Sets up, builds in Release, installs the plug-in into ~/.vst3 and loads it through
# the VST3 interface like a host, printing its identity and parameters.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=${VELMO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)" --target VelmoCompressor_VST3 velmo-render
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/VelmoCompressor.vst3"
cp -r "$build/VelmoCompressor_artefacts/Release/VST3/VelmoCompressor.vst3" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/VelmoCompressor.vst3"
"$build/tools/velmo-render" --list "$HOME/.vst3/VelmoCompressor.vst3"
