#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and run.
# Idempotent: apt-get runs only when a package is missing.
set -euo pipefail

packages=(
    # Toolchain and test tools.
    build-essential cmake ninja-build pkg-config git
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # The layout check of the test command (scripts/format.sh).
    clang-format
    # The linker of the build (CMakeLists.txt uses it when present).
    lld
    # Core libraries.
    nlohmann-json3-dev libasio-dev libssl-dev libcurl4-openssl-dev
    libpcre2-dev libbrotli-dev uuid-dev
    # Desktop layer.
    libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libglib2.0-dev
    # WebRTC and discovery.
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
    libnice-dev
    # The browser peer of the WebRTC bridge tests (playwright-core comes from npm below).
    chromium
    libavahi-core-dev libavahi-common-dev
    # The independent mDNS peer of the discovery tests.
    python3-zeroconf
    # Test environment: a display, a private session bus, and the tools tests drive.
    xvfb xauth dbus dbus-x11 minisign desktop-file-utils xdg-utils iproute2
    sqlite3 libsqlite3-dev ripgrep
    # The relay's tests and bench: coturn's client, peer and servers, and the codec's fuzzer.
    coturn clang-16 libclang-rt-16-dev
    # Node.js: the stand-in desk host of the desk host tests and the browser peer's driver.
    nodejs
    # The add-on archive fixtures (Python tarfile with Brotli) and the unpack bench.
    python3-brotli brotli
    # Window tests drive the pointer through the display's XTest extension.
    libxtst-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# playwright-core for the WebRTC bridge tests' browser peer, at the version the lock file pins.
# A machine whose Node.js brings its own npm has no Debian npm package, and cannot take one.
browser_peer="$(dirname "$0")/../tests/rtc/browser"
if [[ ! -d "$browser_peer/node_modules/playwright-core" ]]; then
    if ! command -v npm >/dev/null; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
    fi
    npm ci --prefix "$browser_peer" --no-audit --no-fund
fi
