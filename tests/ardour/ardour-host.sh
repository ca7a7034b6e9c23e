#!/usr/bin/env bash
# The built bundle in Ardour 7.3 as a user installs it, driven headless through
# ardour7-lua with the dummy audio backend. One check per call:
#   ardour-host.sh scan|presets|render|reopen BUNDLE PRESET_DIR VELMO_RENDER PRESET_TABLE
# Everything happens in a scratch home that is removed at the end; the last line
# says what differed.
set -euo pipefail

check=$1 bundle=$2 preset_dir=$3 velmo_render=$4 preset_table=$5
here=$(cd "$(dirname "$0")" && pwd)
vendor=OMBAR-AUDIO plugin=VelmoCompressor
# A step of Ardour's that prints nothing for this long has hung.
idle_limit=${ARDOUR_HOST_IDLE_SECONDS:-20}

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in ardour7-lua /usr/lib/ardour7/ardour-vst3-scanner python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (bash tools/setup.sh installs ardour)"
done
[ -d "$bundle" ] || fail "no bundle at $bundle"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmo-ardour.XXXXXX")
lua_pid=
cleanup() {
    if [ -n "$lua_pid" ] && kill -0 "$lua_pid" 2>/dev/null; then kill -KILL "$lua_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_CACHE_HOME=$scratch/home/.cache
export XDG_DATA_HOME=$scratch/home/.local/share
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
tool() { python3 "$here/hosttool.py" "$@"; }

# Installed as tools/run.sh installs it. With VELMO_PLUGIN_FORMAT=LV2 the Ardour side
# uses the LV2 bundles (VELMO_LV2_BUNDLES, colon-separated) in ~/.lv2; the VST3 stays
# for velmo-render's reference renders.
install_plugin() {
    mkdir -p "$HOME/.vst3/presets/$vendor/$plugin"
    cp -r "$bundle" "$HOME/.vst3/$plugin.vst3"
    cp "$preset_dir"/*.vstpreset "$HOME/.vst3/presets/$vendor/$plugin/"
    if [ "${VELMO_PLUGIN_FORMAT:-VST3}" = LV2 ]; then
        mkdir -p "$HOME/.lv2"
        local lv2
        IFS=: read -ra lv2 <<<"${VELMO_LV2_BUNDLES:?the LV2 bundles}"
        for b in "${lv2[@]}"; do
            [ -d "$b" ] || fail "no LV2 bundle at $b"
            cp -r "$b" "$HOME/.lv2/"
        done
    fi
    # Ardour trusts its scan only for modules older than the cache file, by whole
    # seconds: a copy made in the second of the scan would count as unscanned.
    find "$HOME/.vst3/$plugin.vst3" -exec touch -h -d "@$(($(date +%s) - 10))" {} +
}

# Ardour's own scanner writes the cache that Ardour reads at start; the cache's
# VST3Info element is what Ardour will know of the plug-in.
scan() {
    local out
    out=$(LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner -f -v "$HOME/.vst3/$plugin.vst3" 2>&1) \
        || fail "ardour-vst3-scanner failed on the bundle: $(tail -n 3 <<<"$out")"
    local cache
    cache=$(find "$XDG_CACHE_HOME/ardour7/vst" -name '*.v3i' 2>/dev/null | head -n 1)
    [ -n "$cache" ] || fail "ardour-vst3-scanner wrote no cache file: $(tail -n 3 <<<"$out")"
    grep -o '<VST3Info [^>]*>' "$cache" || fail "the scanner's cache has no VST3Info: $cache"
}

# Ardour's export settings: float WAV at the session rate, no normalisation, no dither.
install_export_preset() {
    mkdir -p "$XDG_CONFIG_HOME/ardour7/export"
    cp "$here/velmo-float.format" "$here/velmo-float.preset" "$XDG_CONFIG_HOME/ardour7/export/"
}

# Runs host.lua MODE ARGS..., shows its progress, and stops it when it hangs (which
# fails the check at once). Its exit status is left in lua_status.
lua_log=$scratch/lua.log
lua_status=0
run_lua_status() {
    : >"$lua_log"
    ardour7-lua "$here/host.lua" "$@" >"$lua_log" 2>&1 &
    lua_pid=$!
    local size=0 quiet=0
    while kill -0 "$lua_pid" 2>/dev/null; do
        sleep 0.2
        local now
        now=$(stat -c %s "$lua_log")
        if [ "$now" != "$size" ]; then size=$now quiet=0; else quiet=$((quiet + 1)); fi
        if [ $quiet -ge $((idle_limit * 5)) ]; then
            kill -KILL "$lua_pid" 2>/dev/null || true
            wait "$lua_pid" 2>/dev/null || true
            lua_pid=
            progress
            local last
            last=$(grep -E '^(plugin|built|preset-[a-z]+|block|export-[a-z]+|stored|recalled)( |$)' "$lua_log" | tail -n 1 || true)
            case $last in
                "preset-start "*) fail "Ardour hung loading preset '${last#preset-start }' (no answer in ${idle_limit} s)" ;;
                "export-start "*) fail "Ardour hung exporting '${last#export-start }' (no answer in ${idle_limit} s)" ;;
                *) fail "ardour7-lua $1 hung after: ${last:-its start} (no answer in ${idle_limit} s)" ;;
            esac
        fi
    done
    lua_status=0
    wait "$lua_pid" || lua_status=$?
    lua_pid=
    progress
    return $lua_status
}
fail_lua() {
    local why
    why=$(grep '^FAIL ' "$lua_log" | tail -n 1 || true)
    fail "${why#FAIL }${why:+ }(ardour7-lua $1 exited with status $lua_status)"
}
run_lua() { run_lua_status "$@" || fail_lua "$1"; }
# Ardour's own chatter about encoders it was built without is left out.
progress() { grep -v -e 'encoder is not available' -e '^Butler drops' "$lua_log" | sed 's/^/  ardour: /' || true; }

# Ardour 7.3's headless export now and then corrupts its heap and dies of it, with
# or without any plug-in in the session; an export whose process died of a signal
# is run again, and the output says so.
export_case() {
    local attempt
    for attempt in 1 2 3 4; do
        rm -f "$out/$1.wav"
        if run_lua_status export "$session" "$out" "$1" "$frames" "${2:-}"; then
            [ "$(tool frames "$out/$1.wav")" = "$frames" ] || fail "Ardour's export of $1 is not $frames frames long"
            return 0
        fi
        [ "$lua_status" -gt 128 ] || fail_lua export
        echo "  note: ardour7-lua died of signal $((lua_status - 128)) exporting $1 (attempt $attempt)"
    done
    fail "ardour7-lua died in each of 4 attempts to export $1"
}

session=$scratch/velmo
setup_session() {
    install_plugin
    scan >/dev/null
    install_export_preset
    run_lua build "$session"
}

start=$(date +%s)
case $check in
scan)
    install_plugin
    info=$(scan)
    echo "$info"
    attr() { sed -n "s/.* $1=\"\\([^\"]*\\)\".*/\\1/p" <<<"$info"; }
    for want in "name=$plugin" "vendor=$vendor" "category=Fx|Dynamics" \
                "n_inputs=2" "n_outputs=2" "n_aux_inputs=2" "n_aux_outputs=0" "n_midi_inputs=0"; do
        got=$(attr "${want%%=*}")
        [ "$got" = "${want#*=}" ] || fail "Ardour's scanner reports ${want%%=*}='$got', expected '${want#*=}'"
    done
    # And Ardour places it on a track with its sidechain as a second stereo input.
    install_export_preset
    run_lua build "$session"
    grep -q '^plugin VelmoCompressor inputs 4 outputs 2 sidechain 2 latency 0$' "$lua_log" \
        || fail "Ardour configured the plug-in otherwise: $(grep '^plugin ' "$lua_log" || echo 'no plugin line')"
    ;;

presets)
    setup_session
    expected=$scratch/expected.tsv
    "$velmo_render" --list "$bundle" | tool expected-presets "$preset_table" >"$expected"
    rows=$(cut -f1 "$expected" | sort -u | wc -l)
    files=$(find "$HOME/.vst3/presets/$vendor/$plugin" -name '*.vstpreset' | wc -l)
    [ "$rows" -eq "$files" ] || fail "presets.md has $rows presets, the build made $files files"
    run_lua presets "$session" "$expected"
    # Ardour warns of what it cannot take from a plug-in (a patch:Set for a property
    # it does not know, for one); loading presets must give it nothing to warn of.
    warnings=$(grep -i -e '^warning' -e '^error' -e 'patch:Set' "$lua_log" || true)
    [ -z "$warnings" ] || fail "Ardour warned while loading the presets: $(head -n 3 <<<"$warnings" | paste -sd "|") ($(wc -l <<<"$warnings") lines)"
    echo "all $rows factory presets load in Ardour with the table's values, unmodified, without a warning"
    ;;

render)
    setup_session
    seconds=3
    tool signals "$scratch" $seconds
    audio=$session/interchange/velmo/audiofiles
    tool add-region "$session/velmo.ardour" "$audio" Main input "$scratch/input.wav" fades
    tool add-region "$session/velmo.ardour" "$audio" Key key "$scratch/key.wav" fades
    frames=$(tool frames "$scratch/input.wav")
    # name|settings, as 0..1 values; the sidechain is fed in every case, so that
    # velmo-render sees what the plug-in in Ardour sees.
    cases=$scratch/cases.txt
    cat >"$cases" <<'EOF'
defaults|
heavy|Threshold=0.4,Ratio=0.385,Knee=0,Attack=0.02,Release=0.04
mid-side|M/S=1,CH Link=0,Threshold=0.5,Ratio=0.179,Attack=0.05,Peak/RMS=0.5
sidechain|Side Chain=1,HPF=0.002,LPF=0.006,Threshold=0.4,Ratio=0.3,Attack=0.02,Release=0.1
limiter|Limit=1,Threshold=0.6,Ratio=0.2,Output=0.8,Auto Release=1
EOF
    out=$scratch/out
    export_case main-played
    block=$(sed -n 's/^block //p' "$lua_log")
    [ -n "$block" ] || fail "ardour7-lua did not say its block size"
    export_case key-played

    # Ardour's player is the source file at unity gain, but for its default
    # 64-frame region fades at both ends.
    fade=64
    for track in input:main key:key; do
        diff=$(tool compare "$out/${track#*:}-played.wav" "$scratch/${track%:*}.wav" $fade $fade $((frames - 2 * fade))) \
            || fail "Ardour plays ${track%:*}.wav otherwise than the file between its fades: $diff"
    done

    while IFS='|' read -r -u 3 name settings; do
        export_case "$name" "$settings"
        sets=()
        IFS=',' read -ra pairs <<<"$settings"
        for p in "${pairs[@]}"; do sets+=(--set "$p"); done
        [[ ",$settings" == *",Side Chain="* ]] || sets+=(--set "Side Chain=0")
        "$velmo_render" --plugin "$HOME/.vst3/$plugin.vst3" --quiet --force --block "$block" \
            --sidechain "$out/key-played.wav" "${sets[@]}" "$out/main-played.wav" "$out/$name-velmo.wav" </dev/null \
            || fail "velmo-render failed on case $name"
        diff=$(tool compare "$out/$name.wav" "$out/$name-velmo.wav" 0 0) \
            || fail "case $name: Ardour's export and velmo-render (block $block) differ: $diff"
        # The key must have reached the plug-in in Ardour: without it the result differs.
        if [[ ",$settings" == *",Side Chain=1"* ]]; then
            "$velmo_render" --plugin "$HOME/.vst3/$plugin.vst3" --quiet --force --block "$block" \
                "${sets[@]}" "$out/main-played.wav" "$out/$name-unkeyed.wav" </dev/null \
                || fail "velmo-render failed on case $name without a key"
            if tool compare "$out/$name.wav" "$out/$name-unkeyed.wav" 0 0 >/dev/null; then
                fail "case $name: Ardour's export is what the plug-in gives without a key"
            fi
        fi
        # A case that left the audio as it was would prove nothing about the plug-in.
        if tool compare "$out/$name.wav" "$out/main-played.wav" 0 0 >/dev/null; then
            fail "case $name: the plug-in in Ardour left the audio untouched"
        fi
        echo "case $name: Ardour and velmo-render agree bit for bit ($frames frames, block $block)"
    done 3<"$cases"
    ;;

reopen)
    setup_session
    values=$scratch/values.tsv
    # Every parameter away from its default.
    printf '%s\t%s\n' Enable 0 HPF 0.004 LPF 0.75 "CH Link" 0.25 Peak/RMS 0.9 Threshold 0.321 \
        Ratio 0.456 Knee 0.111 Attack 0.123 Release 0.222 "Side Chain" 1 M/S 1 "Auto Release" 1 \
        Limit 1 Input 0.45 Output 0.625 Dry/Wet 0.8 >"$values"
    run_lua store "$session" "$values"
    run_lua recall "$session" "$values"
    echo "all 17 values came back when Ardour reopened the session"
    ;;

*)
    fail "unknown check '$check' (scan, presets, render or reopen)"
    ;;
esac
echo "ardour-host $check: passed in $(($(date +%s) - start)) s"
