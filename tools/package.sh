#!/usr/bin/env bash
# Builds in Release and writes the two release packages to dist/:
#   VelmoCompressor-<version>-linux-x86_64.tar.gz   portable: bundle(s), presets,
#                                                   velmo-render, install.sh, INSTALL
#   velmo-compressor_<version>_amd64.deb            for Debian and its derivatives
# Stops if a shipped binary names a library that a desktop Linux may lack.
# Usage: bash tools/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh dpkg-dev
build=${VELMO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)" --target VelmoCompressor_VST3 VelmoCompressor_LV2 \
    velmo-render velmo_presets velmo_lv2_presets

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package.sh: no project version in $build/CMakeCache.txt" >&2; exit 1; }

# The plug-in bundles that the release ships, one line each. Each carries the libraries
# it needs beyond the portable ones (cmake/Portable.cmake: velmo_carry_libraries).
bundles=("$(cat "$build/bundle-path.txt")")
bundles+=("$(cat "$build/lv2-bundle-path.txt")")
bundles+=("$build/presets/VelmoCompressor-presets.lv2")

# Libraries that every desktop Linux has under these names: glibc's (with its loader),
# the GCC runtime, FreeType, libpng16 and zlib. Anything else a binary names must
# travel with it.
portable='^(libc|libm|libmvec|libdl|libpthread|librt|ld-linux-x86-64|libgcc_s|libstdc\+\+|libfreetype|libpng16|libz)\.so\.[0-9]+$'
needed() { objdump -p "$1" | awk '$1 == "NEEDED" { print $2 }'; }
check_portable() { # BINARY DIR-OF-CARRIED-LIBRARIES
    local lib bad=0
    for lib in $(needed "$1"); do
        [[ $lib =~ $portable ]] && continue
        [ -f "$2/$lib" ] && continue
        echo "package.sh: $1 needs $lib, which is neither everywhere nor carried in $2" >&2
        bad=1
    done
    return $bad
}
# The newest glibc symbol version that a binary asks for.
glibc_floor() {
    objdump -T "$@" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n1
}

render="$build/tools/velmo-render"
mapfile -t modules < <(find "${bundles[@]}" -name '*.so' -type f)
for so in "${modules[@]}"; do
    check_portable "$so" "$(dirname "$so")"
done
carried=$(dirname "${modules[0]}")
check_portable "$render" "$carried"
[ -f "${bundles[0]}/Contents/Resources/moduleinfo.json" ] || { echo "package.sh: no moduleinfo.json in ${bundles[0]}" >&2; exit 1; }
glibc=$(glibc_floor "$render" "${modules[@]}")

rm -rf dist/stage
mkdir -p dist/stage

# --- The portable tarball -------------------------------------------------------------
name=VelmoCompressor-$version-linux-x86_64
tree=dist/stage/$name
mkdir -p "$tree/bin" "$tree/lib/velmo-compressor" "$tree/presets"
for b in "${bundles[@]}"; do
    cp -R "$b" "$tree/"
done
find "$tree" -name '*.so' -exec strip --strip-unneeded --remove-section=.comment --remove-section=.note {} +
cp "$build"/presets/*.vstpreset "$tree/presets/"
install -m 755 "$render" "$tree/bin/velmo-render"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$tree/bin/velmo-render"
# velmo-render's run path is $ORIGIN/../lib/velmo-compressor: the libraries the bundle
# carries, once more for the tool.
for lib in $(needed "$render"); do
    [[ $lib =~ $portable ]] || install -m 644 "$carried/$lib" "$tree/lib/velmo-compressor/$lib"
done
sed -e "s/@VERSION@/$version/g" -e "s/@GLIBC@/$glibc/g" tools/release/install.sh > "$tree/install.sh"
sed -e "s/@VERSION@/$version/g" -e "s/@GLIBC@/$glibc/g" tools/release/INSTALL > "$tree/INSTALL"
chmod 755 "$tree/install.sh"
cp LICENSE "$tree/LICENSE"
find "$tree" -type d -exec chmod 755 {} +
tar --owner=0 --group=0 --sort=name -C dist/stage -czf "dist/$name.tar.gz" "$name"

# --- The Debian package ---------------------------------------------------------------
pkg=velmo-compressor
deb=dist/stage/deb
doc=$deb/usr/share/doc/$pkg
mkdir -p "$deb/DEBIAN" "$deb/usr/bin" "$doc" \
         "$deb/usr/share/vst3/presets/OMBAR-AUDIO/VelmoCompressor" "$deb/usr/share/man/man1"
# Debian has every library the binaries name: the package depends on the system's
# libjpeg instead of carrying a copy.
for b in "${bundles[@]}"; do
    kind=${b##*.}    # vst3, lv2: /usr/lib/vst3, /usr/lib/lv2
    mkdir -p "$deb/usr/lib/$kind"
    cp -R "$tree/$(basename "$b")" "$deb/usr/lib/$kind/"
    find "$deb/usr/lib/$kind" -name 'lib*.so.*' -delete
    find "$deb/usr/lib/$kind" -name '*.so' -exec chmod 644 {} +
done
install -m 755 "$tree/bin/velmo-render" "$deb/usr/bin/velmo-render"
install -m 644 "$tree"/presets/*.vstpreset "$deb/usr/share/vst3/presets/OMBAR-AUDIO/VelmoCompressor/"
sed "s/@VERSION@/$version/g" tools/release/velmo-render.1 | gzip -9n > "$deb/usr/share/man/man1/velmo-render.1.gz"
sed "s/@VERSION@/$version/g" tools/release/changelog | gzip -9n > "$doc/changelog.gz"
install -m 644 tools/release/copyright "$doc/copyright"
if [ -s tools/release/lintian-overrides ]; then
    mkdir -p "$deb/usr/share/lintian/overrides"
    install -m 644 tools/release/lintian-overrides "$deb/usr/share/lintian/overrides/$pkg"
fi
find "$deb" -type d -exec chmod 755 {} +

# Depends from what the binaries really need, as dpkg-shlibdeps finds it.
mkdir -p dist/stage/debian
printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$pkg" "$pkg" > dist/stage/debian/control
shlibs=$(cd dist/stage && dpkg-shlibdeps -O -edeb/usr/bin/velmo-render $(find deb/usr/lib -name '*.so' -printf ' -e%p') \
         | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
size=$(du -sk --exclude=DEBIAN "$deb" | cut -f1)
sed -e "s/@VERSION@/$version/g" -e "s/@DEPENDS@/$shlibs/" -e "s/@SIZE@/$size/" tools/release/control > "$deb/DEBIAN/control"
(cd "$deb" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$deb/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$deb" "dist/${pkg}_${version}_amd64.deb" > /dev/null

rm -rf dist/stage
echo "Packages (glibc $glibc or later):"
ls -l "dist/$name.tar.gz" "dist/${pkg}_${version}_amd64.deb" | awk '{ print "  " $NF " (" $5 " bytes)" }'
