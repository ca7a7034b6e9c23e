#!/usr/bin/env bash
# Proves the release packages on a clean Debian 12 (bookworm): builds them, checks the
# .deb with lintian, then in a minimal root (debootstrap --variant=minbase, plus
# FreeType only) installs the tarball as an ordinary user and the .deb with apt, and for
# each lists the installed plug-in, renders a file bit for bit like the build tree, and
# removes it again without a trace; all without any libcurl, then again with one.
# Needs root (debootstrap, chroot). The minimal root is kept in the build folder.
# Usage: bash tools/release-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "release-check.sh: needs root for debootstrap and chroot" >&2; exit 1; }
bash tools/setup.sh debootstrap lintian
bash tools/package.sh
build=${VELMO_BUILD_DIR:-build}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
tarball=dist/VelmoCompressor-$version-linux-x86_64.tar.gz
deb=dist/velmo-compressor_${version}_amd64.deb
suite=bookworm

step() { echo "-- $*"; }
fail() { echo "release-check.sh: $*" >&2; exit 1; }

step "lintian $deb"
lintian --fail-on error,warning "$deb"

# The Debian archive that this machine's apt already uses, for the suite.
mirror() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v suite="$suite" '
            /^[ \t]*$/ { if (uri != "" && ok) { print uri; exit } uri = ""; ok = 0; next }
            tolower($1) == "uris:" { uri = $2 }
            tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == suite) ok = 1 }
            END { if (uri != "" && ok) print uri }' "$f"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -E 's/\[[^]]*\]//' /etc/apt/sources.list \
            | awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2 }'
    fi
}
archive=$(mirror | head -n1)
[ -n "$archive" ] || fail "no '$suite' archive in /etc/apt/sources.list or /etc/apt/sources.list.d/*.sources"

work=$(realpath -m "$build/release-check")
base=$work/$suite-minbase.tar
root=$work/root
mkdir -p "$work"

# The root's mounts go with it, whatever happens.
cleanup() {
    for m in "$root/proc" "$root/dev/pts" "$root/dev"; do
        mountpoint -q "$m" && umount -l "$m"
    done
    return 0
}
trap cleanup EXIT
cleanup
rm -rf "$root"

if [ ! -f "$base" ]; then
    step "debootstrap --variant=minbase $suite with FreeType, from $archive"
    rm -rf "$work/base"
    debootstrap --variant=minbase --include=libfreetype6 "$suite" "$work/base" "$archive" > "$work/debootstrap.log" \
        || { tail -n 20 "$work/debootstrap.log"; fail "debootstrap failed (log: $work/debootstrap.log)"; }
    tar -C "$work/base" -cf "$base.part" .
    mv "$base.part" "$base"
    rm -rf "$work/base"
else
    step "reusing $base"
fi
mkdir -p "$root"
tar -C "$root" -xf "$base"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
user=musician
chroot "$root" useradd -m -s /bin/sh "$user"
in_root() { chroot "$root" "$@"; }
as_user() { chroot --userspec="$user:$user" "$root" env -i HOME="/home/$user" PATH=/usr/bin:/bin LANG=C.UTF-8 sh -c "$1"; }

# The reference: the build tree's render of the same file with the same settings.
settings="--set Threshold=-24dB --set Ratio=4 --set Knee=3dB --set Attack=5ms --set Release=120ms --set Output=+6dB"
cmake --build "$build" --target velmo-demo > /dev/null
mkdir -p "$root/srv/check"
"$build/tools/velmo-demo" "$root/srv/check/input.wav" > /dev/null
# shellcheck disable=SC2086
"$build/tools/velmo-render" --plugin "$(cat "$build/bundle-path.txt")" --quiet --force $settings \
    "$root/srv/check/input.wav" "$work/expected.wav"
"$build/tools/velmo-render" --plugin "$(cat "$build/bundle-path.txt")" --quiet --force \
    --state "$build/presets/Mix Bus.vstpreset" "$root/srv/check/input.wav" "$work/expected-preset.wav"
cp "$tarball" "$deb" "$root/srv/check/"
chmod -R a+rX "$root/srv/check"

# A snapshot of what can change: the user's home and /usr, without our own check files.
snapshot() { in_root sh -c 'find /home /usr /etc -xdev \( -path "/home/*/release" -o -path "/home/*/out*" \) -prune -o -print | sort'; }

# LABEL RENDER-COMMAND PRESET-FOLDER: list, render with settings and with a preset, compare.
list_and_render() {
    local label=$1 render=$2 presets=$3 run=${4:-as_user} out=/home/$user/out
    "$run" "$render --list" > "$work/list.txt" || fail "$label: --list failed"
    head -n1 "$work/list.txt" | grep -qx "VelmoCompressor $version by OMBAR-AUDIO (VST3, Fx|Dynamics)" \
        || fail "$label: --list says: $(head -n1 "$work/list.txt")"
    grep -q "Threshold" "$work/list.txt" || fail "$label: no parameter table"
    "$run" "mkdir -p $out && $render --quiet --force $settings /srv/check/input.wav $out/output.wav" \
        || fail "$label: render failed"
    cmp "$root$out/output.wav" "$work/expected.wav" || fail "$label: output differs from the build tree's"
    "$run" "$render --quiet --force --state '$presets/Mix Bus.vstpreset' /srv/check/input.wav $out/preset.wav" \
        || fail "$label: render with an installed preset failed"
    cmp "$root$out/preset.wav" "$work/expected-preset.wav" || fail "$label: preset render differs from the build tree's"
    rm -rf "${root:?}$out"
    echo "   $label: listed; renders equal the build tree's bit for bit"
}

check_tarball() {
    local label="tarball ($1)" home=/home/$user presets=/home/$user/.vst3/presets/OMBAR-AUDIO/VelmoCompressor
    snapshot > "$work/before.txt"
    as_user "mkdir -p ~/release && tar -C ~/release -xzf /srv/check/$(basename "$tarball")"
    local dir=$home/release/VelmoCompressor-$version-linux-x86_64
    as_user "$dir/install.sh" > /dev/null || fail "$label: install.sh failed"
    snapshot > "$work/installed.txt"
    as_user "$dir/install.sh" > /dev/null || fail "$label: install.sh failed the second time"
    snapshot > "$work/again.txt"
    diff -u "$work/installed.txt" "$work/again.txt" || fail "$label: a second install.sh changed the files"
    for f in .vst3/VelmoCompressor.vst3/Contents/x86_64-linux/VelmoCompressor.so \
             .vst3/VelmoCompressor.vst3/Contents/Resources/moduleinfo.json .local/bin/velmo-render; do
        [ -f "$root$home/$f" ] || fail "$label: ~/$f is missing"
    done
    [ "$(ls "$root$presets"/*.vstpreset | wc -l)" -eq 10 ] || fail "$label: not ten factory presets"
    [ -z "$(find "$root$home" -user root)" ] || fail "$label: files owned by root in the home"
    list_and_render "$label" "$home/.local/bin/velmo-render" "$presets"

    # A preset of the user's own stays, and so does its folder.
    as_user "cp '$presets/Bass.vstpreset' '$presets/My Bass.vstpreset'"
    as_user "$dir/install.sh --uninstall" > /dev/null || fail "$label: --uninstall failed"
    [ -f "$root$presets/My Bass.vstpreset" ] || fail "$label: --uninstall removed the user's preset"
    [ "$(find "$root$home/.vst3" -type f | wc -l)" -eq 1 ] || fail "$label: --uninstall left files in ~/.vst3"
    as_user "rm '$presets/My Bass.vstpreset' && rmdir -p '$presets' 2>/dev/null; true"
    as_user "rm -rf ~/release"
    snapshot > "$work/after.txt"
    diff -u "$work/before.txt" "$work/after.txt" || fail "$label: --uninstall left something behind"
    echo "   $label: installed for the user, twice alike, removed without a trace (the user's preset kept)"

    # The same for every user, as root under /usr/local.
    in_root sh -c "mkdir -p /root/release && tar -C /root/release -xzf /srv/check/$(basename "$tarball")"
    in_root "/root/release/VelmoCompressor-$version-linux-x86_64/install.sh" --system > /dev/null \
        || fail "$label: install.sh --system failed"
    list_and_render "$label --system" /usr/local/bin/velmo-render /usr/local/share/vst3/presets/OMBAR-AUDIO/VelmoCompressor
    in_root "/root/release/VelmoCompressor-$version-linux-x86_64/install.sh" --system --uninstall > /dev/null
    in_root rm -rf /root/release
    snapshot > "$work/after.txt"
    diff -u "$work/before.txt" "$work/after.txt" || fail "$label: --system --uninstall left something behind"
    echo "   $label --system: installed under /usr/local, removed without a trace"
}

check_deb() {
    local label="deb ($1)"
    snapshot > "$work/before.txt"
    in_root sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /srv/check/$(basename "$deb")" > "$work/apt.log" 2>&1 \
        || { tail -n 20 "$work/apt.log"; fail "$label: apt-get install failed"; }
    list_and_render "$label" /usr/bin/velmo-render /usr/share/vst3/presets/OMBAR-AUDIO/VelmoCompressor
    in_root dpkg -L velmo-compressor | grep -E '/(VelmoCompressor|velmo-)' > "$work/ours.txt"
    in_root sh -c "DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq --autoremove velmo-compressor" > "$work/apt.log" 2>&1 \
        || { tail -n 20 "$work/apt.log"; fail "$label: apt-get purge failed"; }
    while read -r f; do
        [ ! -e "$root$f" ] || fail "$label: $f is left after purge"
    done < "$work/ours.txt"
    snapshot > "$work/after.txt"
    # apt's own bookkeeping may change; nothing else may.
    diff -u <(grep -v '^/etc/ld.so.cache$' "$work/before.txt") <(grep -v '^/etc/ld.so.cache$' "$work/after.txt") \
        || fail "$label: purge left something behind"
    echo "   $label: installed with apt, removed with its dependencies without a trace"
}

step "in the clean root, without any libcurl"
echo "deb $archive $suite main" > "$root/etc/apt/sources.list"
in_root apt-get update -qq > "$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log"; fail "apt-get update failed in the root"; }
[ -z "$(in_root sh -c 'ls /usr/lib/x86_64-linux-gnu/ | grep -i libcurl')" ] || fail "the clean root has a libcurl"
in_root sh -c 'ls /usr/lib/x86_64-linux-gnu/ | grep -q libX11' && fail "the clean root has X11"
check_tarball "no libcurl"
check_deb "no libcurl"

step "the tarball's install.sh refuses, in one line and installing nothing, what cannot run it"
in_root sh -c "mkdir -p /tmp/r/fake && tar -C /tmp/r -xzf /srv/check/$(basename "$tarball") \
    && printf '#!/bin/sh\necho aarch64\n' > /tmp/r/fake/uname \
    && sed 's/^glibc_needed=.*/glibc_needed=\"9.99\"/' /tmp/r/*/install.sh > /tmp/r/newer-glibc.sh \
    && chmod -R a+rX /tmp/r && chmod 755 /tmp/r/fake/uname /tmp/r/newer-glibc.sh"
installer=/tmp/r/VelmoCompressor-$version-linux-x86_64/install.sh
snapshot > "$work/before.txt"

# COMMAND-AS-USER EXPECTED: it must fail with one line matching EXPECTED and change nothing.
expect_refusal() {
    snapshot > "$work/before-refusal.txt"
    if as_user "$1" > "$work/refused.txt" 2>&1; then
        fail "install.sh did not refuse: $1"
    fi
    [ "$(wc -l < "$work/refused.txt")" -eq 1 ] && grep -qE "$2" "$work/refused.txt" \
        || fail "install.sh's refusal for '$1': $(cat "$work/refused.txt")"
    snapshot > "$work/after-refusal.txt"
    diff -u "$work/before-refusal.txt" "$work/after-refusal.txt" || fail "a refused '$1' changed files"
}

# Each case: the command as the user, then what its one line must say.
while IFS='|' read -r command expected; do
    expect_refusal "$command" "$expected"
    echo "   $(cat "$work/refused.txt")"
done <<CASES
PATH=/tmp/r/fake:/usr/bin:/bin $installer|needs an x86-64 machine; this one is aarch64\.$
cd /tmp/r/VelmoCompressor-$version-linux-x86_64 && /tmp/r/newer-glibc.sh|needs glibc 9\.99 or later; this system has 2\.[0-9]+\.$
CASES
snapshot > "$work/after.txt"
diff -u "$work/before.txt" "$work/after.txt" || fail "a refused install.sh left something behind"

step "install.sh removes nothing for a manifest that names anything but its own files"
home=/home/$user
manifest=$home/.local/share/velmo-compressor/installed
scratch=/tmp/r/$user   # the user's own, outside the snapshot
in_root sh -c "mkdir $scratch && chown $user:$user $scratch"
as_user "$installer" > /dev/null || fail "install.sh failed"
as_user "mkdir -p ~/Documents/empty && echo mine > ~/Documents/notes.txt && ln -s ~/Documents ~/.vst3/Elsewhere.vst3 \
    && cp $manifest $scratch/manifest"
# Whatever a wrong check would let through, the host's own /dev and /proc are out of reach.
cleanup
while IFS= read -r line; do
    as_user "{ cat $scratch/manifest; printf '%s\\n' '$line'; } > $manifest"
    for mode in --uninstall ""; do
        expect_refusal "$installer $mode" "lists '.*', which no install puts there; removing nothing\.$"
    done
    echo "   refused: $line"
done <<LINES
tree /
tree $home
file $home/Documents/notes.txt
file $home/.local/lib/velmo-compressor/../../../Documents/notes.txt
tree $home/.vst3/../Documents
tree $home/.vst3/Elsewhere.vst3
tree $home/.vst3/Elsewhere.vst3/
dir $home/Documents/empty
file $home/.local/bin/sh
LINES
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
as_user "cp $scratch/manifest $manifest && $installer --uninstall" > /dev/null || fail "--uninstall failed after the refusals"
as_user "rm ~/.vst3/Elsewhere.vst3 && rmdir ~/.vst3 && rm -r ~/Documents"
snapshot > "$work/after.txt"
diff -u "$work/before.txt" "$work/after.txt" || fail "the manifest rows left something behind"

step "an install killed after any copy, then --uninstall, leaves nothing behind"
# A cp that kills the installer once the n-th copy has landed.
mkdir -p "$root/srv/check/killing"
cat > "$root/srv/check/killing/cp" <<KILLING
#!/bin/sh
n=\$((\$(cat $scratch/copies) + 1))
echo "\$n" > $scratch/copies
/bin/cp "\$@"
[ "\$n" -lt "\$KILL_AT" ] || kill -9 "\$PPID"
KILLING
chmod 755 "$root/srv/check/killing/cp"
n=1
while ! as_user "echo 0 > $scratch/copies; KILL_AT=$n PATH=/srv/check/killing:/usr/bin:/bin $installer" > /dev/null 2>&1; do
    [ "$n" -le 100 ] || fail "install.sh fails without being killed"
    as_user "$installer --uninstall" > /dev/null || fail "--uninstall after a kill at copy $n failed"
    snapshot > "$work/after.txt"
    diff -u "$work/before.txt" "$work/after.txt" || fail "an install killed at copy $n, then removed, left something behind"
    n=$((n + 1))
done
as_user "$installer --uninstall" > /dev/null
snapshot > "$work/after.txt"
diff -u "$work/before.txt" "$work/after.txt" || fail "the install after the killed ones, removed, left something behind"
echo "   killed after each of $((n - 1)) copies: --uninstall left nothing behind"

step "install.sh --system --uninstall refuses an ordinary user at once"
in_root sh -c "$installer --system" > /dev/null || fail "install.sh --system failed"
expect_refusal "$installer --system --uninstall" "run it as root \(sudo \./install\.sh --system --uninstall\)\.$"
echo "   $(cat "$work/refused.txt")"
in_root sh -c "$installer --system --uninstall" > /dev/null
snapshot > "$work/after.txt"
diff -u "$work/before.txt" "$work/after.txt" || fail "install.sh --system --uninstall left something behind"
in_root rm -rf /tmp/r

step "in the clean root, with libcurl (libcurl3-gnutls)"
in_root sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libcurl3-gnutls" > "$work/apt.log" 2>&1 \
    || { tail -n 20 "$work/apt.log"; fail "installing libcurl3-gnutls failed"; }
check_tarball "with libcurl"
check_deb "with libcurl"

step "release packages proven on a clean $suite"
