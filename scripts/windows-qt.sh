#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (mingw-w64, POSIX threads) from Debian's own
# qt6-base source, the same version as the host's Qt tools, into a cache
# folder outside the build tree. Prints the folder (the CMAKE_PREFIX_PATH of
# the Windows build) on its last line and does nothing when it already exists.
#
# Tablet (pen) events are off: Debian's source leaves out the Wintab headers
# the Windows plugin needs for them, and the program has no use for a pen.
#
# Static: Core, Gui, Widgets, Test and the windows and offscreen platform
# plugins link into each .exe, so the program is one file to hand out, with no
# Qt DLLs or plugins folder beside it that could go missing or mismatch.
#
#   QV_QT_CACHE   parent folder of the cache (default /var/cache/quorvel)
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64 qt6-base-dev qt6-base-dev-tools xz-utils)
. scripts/apt-install.sh
install_missing "${PACKAGES[@]}"

QT_VERSION=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
# The key follows what the build depends on: this script and the toolchain file.
script_hash=$(cat scripts/windows-qt.sh cmake/mingw-w64-x86_64.cmake | sha256sum | cut -c1-12)
cache_root=${QV_QT_CACHE:-/var/cache/quorvel}
prefix="$cache_root/qt-${QT_VERSION//[^A-Za-z0-9.]/_}-mingw64-$script_hash"

# --where: only print the folder (it holds Qt when it has a .complete file).
if [ "${1:-}" = "--where" ]; then
    echo "$prefix"
    exit 0
fi
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo mkdir -p "$cache_root"
$sudo chown "$(id -u):$(id -g)" "$cache_root"

# The work folder stays until the install succeeds, so a build that was
# interrupted goes on where it stopped.
work="$cache_root/work-$script_hash"
rm -rf "$prefix"
mkdir -p "$work"
started=$(date +%s)
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qtbase*' | head -1)
if [ -z "$src" ]; then
    # The source package needs a deb-src line for the suites the system
    # already uses; add one beside the system's sources when there is none.
    if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
                $sudo tee /etc/apt/sources.list.d/quorvel-src.sources >/dev/null
        else
            grep -hE '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
                $sudo tee /etc/apt/sources.list.d/quorvel-src.list >/dev/null
        fi
        $sudo apt-get update -q
    fi
    (cd "$work" && apt-get source --download-only -q "qt6-base=$QT_VERSION")
    orig=$(ls "$work"/qt6-base_*.orig.tar.xz)
    tar -xf "$orig" -C "$work"
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qtbase*' | head -1)
    [ -n "$src" ] || { echo "No se encontró el código de qtbase en $orig" >&2; exit 1; }
fi
fetched=$(date +%s)

host_cmake=$(dirname "$(find /usr/lib -path '*/cmake/Qt6HostInfo' -type d | head -1)")
cmake -S "$src" -B "$work/build" -G Ninja --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
    -DBUILD_SHARED_LIBS=OFF \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF \
    -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_freetype=ON -DFEATURE_harfbuzz=ON \
    -DFEATURE_tabletevent=OFF \
    -DFEATURE_sql=OFF -DFEATURE_testlib=ON -DFEATURE_widgets=ON -DFEATURE_gui=ON \
    >"$work/configure.log" 2>&1 || { tail -40 "$work/configure.log" >&2; exit 1; }
configured=$(date +%s)
cmake --build "$work/build" -j"$(nproc)" >"$work/build.log" 2>&1 ||
    { tail -40 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" >"$work/install.log" 2>&1 ||
    { tail -20 "$work/install.log" >&2; exit 1; }
done_at=$(date +%s)
{
    echo "qt6-base $QT_VERSION for x86_64-w64-mingw32, static"
    echo "fetch $((fetched - started)) s, configure $((configured - fetched)) s," \
        "build and install $((done_at - configured)) s"
} >"$prefix/.complete"
cat "$prefix/.complete" >&2
rm -rf "$work"
echo "$prefix"
