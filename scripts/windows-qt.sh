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
# The patches in scripts/windows-patches/ go onto the source first (the Windows
# font engine skips a font whose outline metrics cannot be read, such as a
# bitmap-only colour emoji font, instead of reading a failed call's result).
#
# Beside Qt, in ssh/: ssh.dll, the SSH client the program loads at run time,
# cross-built from Debian's libssh source (the version the Linux build uses)
# with mbedTLS, also from Debian's source, linked in; it needs only DLLs that
# every Windows has. In licences/: the licence texts of everything the Windows
# program carries, for its package.
#
#   QV_QT_CACHE   parent folder of the cache (default /var/cache/quorvel)
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64 qt6-base-dev qt6-base-dev-tools xz-utils patch python3
    libssh-dev)
. scripts/apt-install.sh
install_missing "${PACKAGES[@]}"

QT_VERSION=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
# The key follows what the build depends on: this script and the toolchain file.
script_hash=$(cat scripts/windows-qt.sh cmake/mingw-w64-x86_64.cmake scripts/windows-patches/* |
    sha256sum | cut -c1-12)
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
    # Unpacked and patched aside, so an interrupted run never goes on with a
    # half-patched tree.
    rm -rf "$work/unpack"
    mkdir -p "$work/unpack"
    tar -xf "$orig" -C "$work/unpack"
    src=$(find "$work/unpack" -mindepth 1 -maxdepth 1 -type d -name 'qtbase*' | head -1)
    [ -n "$src" ] || { echo "No se encontró el código de qtbase en $orig" >&2; exit 1; }
    for patch in scripts/windows-patches/qtbase-*.patch; do
        patch -d "$src" -p1 --forward --quiet <"$patch" ||
            { echo "No se pudo aplicar $patch a qtbase $QT_VERSION" >&2; exit 1; }
    done
    mv "$src" "$work/"
    src="$work/$(basename "$src")"
fi
fetched=$(date +%s)

# fetch_source PACKAGE VERSION...: downloads and unpacks the first of the
# source package's versions that the archive still has into $work/PACKAGE,
# with Debian's patches applied; prints the version.
fetch_source() {
    local package=$1 version dir
    shift
    for version in "$@"; do
        dir="$work/$package-src"
        rm -rf "$dir" && mkdir -p "$dir"
        if (cd "$dir" && apt-get source --download-only -q "$package=$version") >"$dir.log" 2>&1; then
            local orig debian p
            orig=$(ls "$dir/${package}"_*.orig.tar.* | grep -v '\.asc$' | head -1)
            debian=$(ls "$dir/${package}"_*.debian.tar.* | head -1)
            mkdir -p "$dir/tree"
            tar -xf "$orig" -C "$dir/tree" --strip-components=1 || return 1
            tar -xf "$debian" -C "$dir/tree" || return 1
            if [ -f "$dir/tree/debian/patches/series" ]; then
                for p in $(grep -vE '^\s*(#|$)' "$dir/tree/debian/patches/series" | cut -d' ' -f1); do
                    patch -d "$dir/tree" -p1 --forward --quiet <"$dir/tree/debian/patches/$p" ||
                        { echo "No se pudo aplicar $p a $package $version" >&2; return 1; }
                done
            fi
            echo "$version"
            return 0
        fi
    done
    echo "No se pudo descargar el código de $package ($*)" >&2
    return 1
}

# libssh: the Linux build's version; when the archive no longer offers that
# exact source (a security update whose source has moved), the newest source
# of the same upstream version.
ssh_version=$(dpkg-query -W -f='${Version}' libssh-dev 2>/dev/null || true)
ssh_candidates=()
[ -n "$ssh_version" ] && ssh_candidates+=("$ssh_version")
while read -r v; do
    if [ -z "$ssh_version" ] || [ "${v%%-*}" = "${ssh_version%%-*}" ]; then
        ssh_candidates+=("$v")
    fi
done < <(apt-cache showsrc libssh | sed -n 's/^Version: //p' | sort -rV)
ssh_used=$(fetch_source libssh "${ssh_candidates[@]}")
mbedtls_used=$(fetch_source mbedtls $(apt-cache showsrc mbedtls | sed -n 's/^Version: //p' | sort -rV))

# mbedTLS as static libraries, thread-safe as Debian configures it.
mbedtls="$work/mbedtls-src/tree"
python3 "$mbedtls/scripts/config.py" -f "$mbedtls/include/mbedtls/config.h" set MBEDTLS_THREADING_C
python3 "$mbedtls/scripts/config.py" -f "$mbedtls/include/mbedtls/config.h" set MBEDTLS_THREADING_PTHREAD
cmake -S "$mbedtls" -B "$work/mbedtls-build" -G Ninja --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$work/mbedtls" \
    -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF -DMBEDTLS_FATAL_WARNINGS=OFF \
    -DUSE_SHARED_MBEDTLS_LIBRARY=OFF -DUSE_STATIC_MBEDTLS_LIBRARY=ON \
    >"$work/mbedtls.log" 2>&1 &&
    cmake --build "$work/mbedtls-build" -j"$(nproc)" >>"$work/mbedtls.log" 2>&1 &&
    cmake --install "$work/mbedtls-build" >>"$work/mbedtls.log" 2>&1 ||
    { tail -40 "$work/mbedtls.log" >&2; exit 1; }

# libssh as one DLL with mbedTLS, the C runtime helpers and winpthread inside:
# no zlib, GSSAPI, server or pcap parts, which the program does not use.
m="$work/mbedtls"
cmake -S "$work/libssh-src/tree" -B "$work/libssh-build" -G Ninja --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DMBEDTLS_INCLUDE_DIR="$m/include" -DMBEDTLS_SSL_LIBRARY="$m/lib/libmbedtls.a" \
    -DMBEDTLS_CRYPTO_LIBRARY="$m/lib/libmbedcrypto.a" -DMBEDTLS_X509_LIBRARY="$m/lib/libmbedx509.a" \
    -DWITH_MBEDTLS=ON -DWITH_GCRYPT=OFF -DWITH_ZLIB=OFF -DWITH_GSSAPI=OFF -DWITH_SERVER=OFF \
    -DWITH_PCAP=OFF -DWITH_EXAMPLES=OFF -DUNIT_TESTING=OFF -DWITH_NACL=OFF \
    -DWITH_SYMBOL_VERSIONING=OFF -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_SHARED_LINKER_FLAGS="-static -s" \
    -DCMAKE_C_STANDARD_LIBRARIES="-lws2_32 -liphlpapi -lbcrypt -ladvapi32 -lkernel32" \
    >"$work/libssh.log" 2>&1 &&
    cmake --build "$work/libssh-build" -j"$(nproc)" >>"$work/libssh.log" 2>&1 ||
    { tail -40 "$work/libssh.log" >&2; exit 1; }
ssh_built=$(date +%s)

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

mkdir -p "$prefix/ssh"
cp "$work/libssh-build/src/libssh.dll" "$prefix/ssh/ssh.dll"
# What a distributor of the Windows program must hand out with it.
lic="$prefix/licences"
mkdir -p "$lic/Qt" "$lic/libssh" "$lic/mbedTLS"
cp "$src/LICENSES/LGPL-3.0-only.txt" "$src/LICENSES/GPL-3.0-only.txt" "$lic/Qt/"
for f in freetype/docs/FTL.TXT harfbuzz-ng/COPYING pcre2/LICENCE libpng/LICENSE zlib/LICENSE \
    double-conversion/LICENSE md4c/LICENSE.md tinycbor/LICENSE easing/LICENSE blake2/COPYING \
    rfc6234/LICENSE pixman/LICENSE icc/LICENSE.txt; do
    [ -f "$src/src/3rdparty/$f" ] && cp "$src/src/3rdparty/$f" "$lic/Qt/${f%%/*}-$(basename "$f")"
done
cp "$work/libssh-src/tree/COPYING" "$lic/libssh/COPYING"
cp "$work/mbedtls-src/tree/LICENSE" "$lic/mbedTLS/LICENSE"
done_at=$(date +%s)
{
    echo "qt6-base $QT_VERSION for x86_64-w64-mingw32, static"
    echo "ssh.dll: libssh $ssh_used with mbedTLS $mbedtls_used"
    echo "fetch $((fetched - started)) s, libssh and mbedTLS $((ssh_built - fetched)) s," \
        "configure $((configured - ssh_built)) s, build and install $((done_at - configured)) s"
} >"$prefix/.complete"
cat "$prefix/.complete" >&2
rm -rf "$work"
echo "$prefix"
