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
    top=/usr
else
    [ -n "${HOME:-}" ] || { echo "install.sh: HOME is not set" >&2; exit 1; }
    home=$(printf '%s' "$HOME" | sed 's:/*$::')
    prefix=$home/.local
    plugins=$home                   # .vst3/ (and .lv2/ ...) below it
    presets=$home/.vst3/presets/OMBAR-AUDIO/VelmoCompressor
    state=$prefix/share/velmo-compressor
    top=$home
fi
bin=$prefix/bin
lib=$prefix/lib/velmo-compressor
manifest=$state/installed

# The folder for a plug-in bundle, by its kind: hosts look there.
bundle_folder() {
    kind=${1##*.}
    if [ "$system" = yes ]; then echo "$plugins/$kind"; else echo "$plugins/.$kind"; fi
}

# Every folder that an install may make: ours, and those above them below $top.
makeable_dirs() {
    for d in "$state" "$(bundle_folder x.vst3)" "$(bundle_folder x.lv2)" "$presets" "$bin" "$lib"; do
        while [ "$d" != "$top" ] && [ "$d" != / ]; do
            echo "$d"
            d=$(dirname "$d")
        done
    done
}

# True when a manifest line names only what an install puts there: a bundle directly
# in a plug-in folder, a file in our presets, bin or lib folder, or a folder that an
# install makes. Nothing that is a symbolic link, nothing through "..".
allowed() {
    what=${1%% *}
    path=${1#* }
    name=${path##*/}
    folder=${path%/*}
    case "$path" in
        */../*|*/..|*/./*|*/.|"") return 1 ;;
    esac
    [ "$what" != "$1" ] && [ "$path" = "$folder/$name" ] && [ -n "$name" ] || return 1
    [ -L "$path" ] && return 1
    case "$what" in
        tree)
            case "$name" in
                ?*.vst3) [ "$folder" = "$(bundle_folder x.vst3)" ] ;;
                ?*.lv2) [ "$folder" = "$(bundle_folder x.lv2)" ] ;;
                *) false ;;
            esac ;;
        file)
            { [ "$folder" = "$presets" ] && case "$name" in ?*.vstpreset) true ;; *) false ;; esac; } \
                || [ "$folder" = "$lib" ] \
                || [ "$path" = "$bin/velmo-render" ] ;;
        dir)
            makeable_dirs | grep -qxF -- "$path" ;;
        *) false ;;
    esac
}

# Refuses, in one line and before anything goes, a manifest with a line that allowed()
# turns down: a damaged or edited manifest must not steer what is deleted.
check_manifest() {
    [ -f "$manifest" ] || return 0
    while IFS= read -r line || [ -n "$line" ]; do
        allowed "$line" || {
            echo "install.sh: $manifest lists '$line', which no install puts there; removing nothing." >&2
            exit 1
        }
    done < "$manifest"
}

# Removes what the manifest lists: files first, then the folders that an install made,
# deepest first, and only where they are empty (a preset of the user's keeps its folder).
# The manifest goes only when nothing else it lists is left, so that a removal cut short
# can run again; then its own folders follow.
remove_installed() {
    [ -f "$manifest" ] || return 0
    check_manifest
    while IFS= read -r line || [ -n "$line" ]; do
        case "$line" in
            "file "*) rm -f "${line#file }" ;;
            "tree "*) rm -rf "${line#tree }" ;;
        esac
    done < "$manifest"
    made=$(sed -n 's/^dir //p' "$manifest" | sort -r)
    remove_empty_dirs "$made"
    rm -f "$manifest"
    remove_empty_dirs "$made"
}

# rmdir of each folder named, one a line, that is empty.
remove_empty_dirs() {
    printf '%s\n' "$1" | while IFS= read -r d; do
        [ -n "$d" ] && rmdir "$d" 2>/dev/null || true
    done
}

# Adds a line to the manifest before its item lands, so that an install cut short
# leaves nothing that --uninstall does not know of.
note() {
    printf '%s\n' "$1" >> "$manifest"
}

# The folders that mkdir -p would make for a path, outermost first.
missing_dirs() {
    d=$1
    while [ ! -d "$d" ]; do
        echo "$d"
        d=$(dirname "$d")
    done | sort
}

# mkdir -p that notes each folder it makes.
make_dir() {
    missing_dirs "$1" | while IFS= read -r d; do
        note "dir $d"
        mkdir "$d"
    done
}

if [ "$system" = yes ] && [ "$(id -u)" -ne 0 ]; then
    echo "install.sh: --system writes to $prefix: run it as root (sudo ./install.sh --system$([ "$uninstall" = yes ] && echo ' --uninstall'))." >&2
    exit 1
fi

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

# An earlier install goes first, so that files that this version no longer has go too.
remove_installed
# The manifest's own folder comes first, and its lines the moment there is a manifest.
made=$(missing_dirs "$state")
mkdir -p "$state"
: > "$manifest"
printf '%s\n' "$made" | while IFS= read -r d; do
    [ -z "$d" ] || note "dir $d"
done

for bundle in "$here"/*.vst3 "$here"/*.lv2; do
    [ -d "$bundle" ] || continue
    folder=$(bundle_folder "$bundle")
    make_dir "$folder"
    target=$folder/$(basename "$bundle")
    note "tree $target"
    rm -rf "$target"
    cp -R "$bundle" "$target"
    echo "Installed $target"
done

make_dir "$presets"
count=0
for preset in "$here"/presets/*.vstpreset; do
    [ -f "$preset" ] || continue
    note "file $presets/$(basename "$preset")"
    cp "$preset" "$presets/"
    count=$((count + 1))
done
echo "Installed $count factory presets into $presets"

make_dir "$bin"
make_dir "$lib"
for carried in "$here"/lib/velmo-compressor/*; do
    [ -f "$carried" ] || continue
    note "file $lib/$(basename "$carried")"
    cp "$carried" "$lib/"
done
note "file $bin/velmo-render"
cp "$here/bin/velmo-render" "$bin/velmo-render"
echo "Installed $bin/velmo-render"

case ":${PATH:-}:" in
    *":$bin:"*) ;;
    *) echo "Note: $bin is not on your PATH; run velmo-render as $bin/velmo-render." ;;
esac
echo "Done. Rescan plug-ins in your host. To remove: $here/install.sh$([ "$system" = yes ] && echo ' --system') --uninstall"
