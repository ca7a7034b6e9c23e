# Sourced by sanitize.sh, fuzz.sh and tsan.sh: one configuration for the checking
# builds, so that each script finds the other's build directory as it left it.

# configure_checking_build DIR SANITIZERS [CMAKE ARGS...]
# -O1 keeps the instrumented JUCE build short.
configure_checking_build() {
    local build=$1 sanitizers=$2
    shift 2
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" \
        -DVELMO_BUILD_BENCH=OFF -DVELMO_SANITIZE="$sanitizers" "$@"
}

# The clang build with address and undefined-behaviour sanitizers and the fuzz targets.
configure_fuzzing_build() {
    bash tools/setup.sh clang libclang-rt-14-dev
    configure_checking_build "$1" address,undefined \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELMO_BUILD_FUZZ=ON
}
