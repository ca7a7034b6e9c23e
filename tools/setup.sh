#!/usr/bin/env bash
# Installs what building and testing need on Debian (bookworm), plus any packages
# named as arguments. Safe to run again.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config ca-certificates juce-modules-source
          libgtest-dev libbenchmark-dev xvfb xauth libxtst6 fonts-droid-fallback ardour audacity
          liblilv-dev lilv-utils lv2-dev sordi python3 "$@")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
