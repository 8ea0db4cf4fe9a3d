# Shared by scripts/run, scripts/test and scripts/fuzz: installing what is
# missing, and building.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev qt6-base-dev libgtest-dev googletest
          xvfb xauth xdotool openbox x11-utils imagemagick fonts-nanum
          dpkg-dev file desktop-file-utils appstream libglib2.0-bin iproute2 libx11-dev
          qt6-translations-l10n lintian pkg-config libgsasl-dev libqt6sql6-sqlite
          libssl-dev)

ensure_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

# build PRESET [cmake options...]: one of the presets in CMakePresets.json
# (dev, release, asan, tsan), so that scripts and IDEs build alike.
build() {
    local preset="$1"; shift
    (cd "$ROOT" && cmake --preset "$preset" "$@" >/dev/null && cmake --build --preset "$preset")
}

# build_dir DIR [cmake options...]: a build that no preset describes (fuzzers).
build_dir() {
    local dir="$1"; shift
    cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja "$@" >/dev/null
    ninja -C "$ROOT/$dir"
}
