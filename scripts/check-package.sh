#!/usr/bin/env bash
# Builds the Debian package from a configured and built build folder (default build/ci), installs it with apt as
# a user would, runs the installed programs from /usr/bin on a copy of the demo store, and removes the package.
# Also checks that a build without tests and benchmarks configures with neither GoogleTest nor Google Benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

# A user's build needs neither test library: configure with both (and Python) hidden from CMake.
cmake --no-warn-unused-cli -S . -B build/no-tests -G Ninja -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON >/dev/null

rm -rf "$build/package"
(cd "$build" && cpack -G DEB -B "$PWD/package" >/dev/null)
deb=$(find "$build/package" -maxdepth 1 -name 'velmora_*.deb' -print -quit)
[ -n "$deb" ] || { echo "cpack made no velmora_*.deb" >&2; exit 1; }
echo "Package: $deb"
dpkg-deb --field "$deb" Depends

demo=$(mktemp -d "${TMPDIR:-/tmp}/velmora-package.XXXXXX")
cleanup() {
    rm -rf "$demo"
    if dpkg -s velmora >/dev/null 2>&1; then
        $SUDO apt-get remove -y -qq velmora >/dev/null
    fi
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
(cd "$(dirname "$deb")" && $SUDO apt-get install -y -qq "./$(basename "$deb")" >/dev/null)

/usr/bin/velmora-cli --version
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/velmora --version
for path in /usr/share/applications/example.kestrun.Velmora.desktop \
    /usr/share/metainfo/example.kestrun.Velmora.metainfo.xml /usr/share/icons/hicolor/scalable/apps/velmora.svg \
    /usr/share/icons/hicolor/48x48/apps/velmora.png /usr/share/man/man1/velmora.1 \
    /usr/share/man/man1/velmora-cli.1 /usr/share/bash-completion/completions/velmora-cli \
    /usr/share/doc/velmora/manual.html; do
    [ -f "$path" ] || { echo "the package did not install $path" >&2; exit 1; }
done

# The installed tool finds the same groups in the demo store as the tool of the build.
cp -a examples/demo-store/. "$demo/"
installed=$(/usr/bin/velmora-cli --store "$demo" search)
built=$("$build/cli/velmora-cli" --store "$demo" search)
if [ "$installed" != "$built" ] || ! grep -q . <<<"$installed"; then
    echo "the installed velmora-cli searched the demo store differently:" >&2
    diff <(echo "$built") <(echo "$installed") >&2 || true
    exit 1
fi
echo "Installed velmora-cli: $(grep -c . <<<"$installed") lines of results on the demo store, as built"
