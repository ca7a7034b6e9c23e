#!/usr/bin/env bash
# Sets up, builds in Release, installs the plug-in into ~/.vst3 and its factory presets
# where Linux VST3 hosts look for them, loads it through the VST3 interface like a host
# (identity and parameters), then renders a demo groove of our own through it: demo/
# gets input.wav, output.wav, levels.png and editor.png.
# Safe to run again; each run rewrites demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=${VELMO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)" --target VelmoCompressor_VST3 VelmoCompressor_LV2 velmo-render velmo-demo velmo_presets velmo_lv2_presets
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/VelmoCompressor.vst3"
cp -r "$(cat "$build/bundle-path.txt")" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/VelmoCompressor.vst3"
# Only our own files are replaced: the user's presets share the folder.
presets="$HOME/.vst3/presets/OMBAR-AUDIO/VelmoCompressor"
mkdir -p "$presets"
cp "$build"/presets/*.vstpreset "$presets/"
echo "Installed $(find "$build/presets" -name '*.vstpreset' | wc -l) factory presets into $presets"
# The LV2 plug-in and its presets bundle, where Linux LV2 hosts look.
mkdir -p "$HOME/.lv2"
rm -rf "$HOME/.lv2/VelmoCompressor.lv2" "$HOME/.lv2/VelmoCompressor-presets.lv2"
cp -r "$(cat "$build/lv2-bundle-path.txt")" "$build/presets/VelmoCompressor-presets.lv2" "$HOME/.lv2/"
echo "Installed $HOME/.lv2/VelmoCompressor.lv2 and its presets bundle"
"$build/tools/velmo-render" --list "$HOME/.vst3/VelmoCompressor.vst3"

echo
mkdir -p demo
"$build/tools/velmo-demo" demo/input.wav
# Bus compression that can be heard: up to 13 dB off the drum hits, recovering within
# the beat, made up by 6 dB. The editor picture runs under xvfb-run when
# there is no display.
"$build/tools/velmo-render" --plugin "$HOME/.vst3/VelmoCompressor.vst3" --force \
    --set Threshold=-24dB --set Ratio=4 --set Knee=3dB --set Attack=5ms --set Release=120ms \
    --set Output=+6dB \
    --plot demo/levels.png --editor demo/editor.png \
    demo/input.wav demo/output.wav

echo
echo "Done."
echo "  Installed: $HOME/.vst3/VelmoCompressor.vst3"
echo "             $presets/ (factory presets)"
echo "             $HOME/.lv2/VelmoCompressor.lv2, $HOME/.lv2/VelmoCompressor-presets.lv2"
echo "  Written:   demo/input.wav demo/output.wav demo/levels.png demo/editor.png"
