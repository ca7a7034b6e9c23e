#!/bin/sh
# Installs VelmoCompressor from this unpacked release, for the current user (default)
# or for every user of the machine (--system, as root). --uninstall removes exactly
# what an install put there; presets of your own stay. Safe to run again.
#
#   ./install.sh [--system] [--uninstall]
set -eu

version="@VERSION@"
glibc_needed="@GLIBC@"
here=$(cd "$(dirname "$0")" && pwd)

system=no
uninstall=no
for arg in "$@"; do
    case "$arg" in
        --system) system=yes ;;
        --uninstall) uninstall=yes ;;
        -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "install.sh: unknown option $arg (use --system, --uninstall)" >&2; exit 2 ;;
    esac
done

if [ "$system" = yes ]; then
    prefix=/usr/local
    plugins=$prefix/lib             # vst3/ (and lv2/ ...) below it
    presets=$prefix/share/vst3/presets/OMBAR-AUDIO/VelmoCompressor
    state=$prefix/share/velmo-compressor
else
    [ -n "${HOME:-}" ] || { echo "install.sh: HOME is not set" >&2; exit 1; }
    prefix=$HOME/.local
    plugins=$HOME                   # .vst3/ (and .lv2/ ...) below it
    presets=$HOME/.vst3/presets/OMBAR-AUDIO/VelmoCompressor
    state=$prefix/share/velmo-compressor
fi
bin=$prefix/bin
lib=$prefix/lib/velmo-compressor
manifest=$state/installed

# The folder for a plug-in bundle, by its kind: hosts look there.
bundle_folder() {
    kind=${1##*.}
    if [ "$system" = yes ]; then echo "$plugins/$kind"; else echo "$plugins/.$kind"; fi
}

# Removes what the manifest lists: files first, then the folders that an install made,
# deepest first, and only where they are empty (a preset of the user's keeps its folder).
remove_installed() {
    [ -f "$manifest" ] || return 0
    while IFS= read -r line; do
        case "$line" in
            "file "*) rm -f "${line#file }" ;;
            "tree "*) rm -rf "${line#tree }" ;;
        esac
    done < "$manifest"
    made=$(sed -n 's/^dir //p' "$manifest" | sort -r)
    rm -f "$manifest"
    printf '%s\n' "$made" | while IFS= read -r d; do
        [ -n "$d" ] && rmdir "$d" 2>/dev/null || true
    done
}

# What this install puts where, for the manifest.
record=""
note() {
    record="$record
$1"
}

# mkdir -p that notes each folder it makes.
make_dir() {
    d=$1
    while [ ! -d "$d" ]; do
        note "dir $d"
        d=$(dirname "$d")
    done
    mkdir -p "$1"
}

if [ "$uninstall" = yes ]; then
    if [ ! -f "$manifest" ]; then
        echo "VelmoCompressor is not installed under $prefix (no $manifest)."
        exit 0
    fi
    remove_installed
    echo "Removed VelmoCompressor $version from $prefix."
    exit 0
fi

# Refuses, with one line, what cannot run this build.
arch=$(uname -m)
if [ "$arch" != x86_64 ]; then
    echo "install.sh: VelmoCompressor $version needs an x86-64 machine; this one is $arch." >&2
    exit 1
fi
glibc_here=$(getconf GNU_LIBC_VERSION 2>/dev/null | sed -n 's/^glibc //p')
if [ -z "$glibc_here" ] || [ "$(printf '%s\n%s\n' "$glibc_needed" "$glibc_here" | sort -V | head -n1)" != "$glibc_needed" ]; then
    echo "install.sh: VelmoCompressor $version needs glibc $glibc_needed or later; this system has ${glibc_here:-no glibc}." >&2
    exit 1
fi
if [ "$system" = yes ] && [ "$(id -u)" -ne 0 ]; then
    echo "install.sh: --system writes to $prefix: run it as root (sudo ./install.sh --system)." >&2
    exit 1
fi

# An earlier install goes first, so that files that this version no longer has go too.
remove_installed
make_dir "$state"

for bundle in "$here"/*.vst3 "$here"/*.lv2; do
    [ -d "$bundle" ] || continue
    folder=$(bundle_folder "$bundle")
    make_dir "$folder"
    target=$folder/$(basename "$bundle")
    rm -rf "$target"
    cp -R "$bundle" "$target"
    note "tree $target"
    echo "Installed $target"
done

make_dir "$presets"
count=0
for preset in "$here"/presets/*.vstpreset; do
    [ -f "$preset" ] || continue
    cp "$preset" "$presets/"
    note "file $presets/$(basename "$preset")"
    count=$((count + 1))
done
echo "Installed $count factory presets into $presets"

make_dir "$bin"
make_dir "$lib"
for carried in "$here"/lib/velmo-compressor/*; do
    [ -f "$carried" ] || continue
    cp "$carried" "$lib/"
    note "file $lib/$(basename "$carried")"
done
cp "$here/bin/velmo-render" "$bin/velmo-render"
note "file $bin/velmo-render"
echo "Installed $bin/velmo-render"
printf '%s\n' "$record" | sed '/^$/d' > "$manifest"

case ":${PATH:-}:" in
    *":$bin:"*) ;;
    *) echo "Note: $bin is not on your PATH; run velmo-render as $bin/velmo-render." ;;
esac
echo "Done. Rescan plug-ins in your host. To remove: $here/install.sh$([ "$system" = yes ] && echo ' --system') --uninstall"
