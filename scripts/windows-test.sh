#!/usr/bin/env bash
# Cross-builds the engines and their tests for 64-bit Windows (mingw-w64) in
# build-win/ and runs every core test program under wine64, in a wine prefix
# of its own (build-win/wineprefix). Exits non-zero when any test program fails.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(cmake g++-mingw-w64-x86-64 wine64 googletest)
GTEST_SOURCES=/usr/src/googletest
BUILD=build-win
TEST_LIMIT=600  # seconds per test program, against hangs

. scripts/apt-install.sh
install_missing "${PACKAGES[@]}"

# Debian keeps the 64-bit loader and server out of PATH (the wine package's
# launcher wants wine32 too); other systems have them on PATH.
pick() {
    for candidate in "$@"; do
        if [ -x "$candidate" ]; then echo "$candidate"; return; fi
        if command -v "$candidate" >/dev/null 2>&1; then command -v "$candidate"; return; fi
    done
    echo "No se encontró ninguno de: $*" >&2
    exit 1
}
WINE=$(pick /usr/lib/wine/wine64 wine64 wine)
WINESERVER=$(pick /usr/lib/wine/wineserver64 wineserver64 wineserver)

started=$(date +%s)
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
[ -f "$BUILD/CMakeCache.txt" ] && generator=()  # keep whatever the tree was made with
# -O2 as in the Linux build (GCC 12 at -O3 warns falsely about string concatenation).
cmake -S . -B "$BUILD" "${generator[@]}" --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DQUORVEL_CORE_ONLY=ON \
    -DQUORVEL_GTEST_SOURCE_DIR="$GTEST_SOURCES" >/dev/null
if ! cmake --build "$BUILD" -j"$(nproc)"; then
    echo "La compilación para Windows falló." >&2
    exit 1
fi
built=$(date +%s)

export WINEPREFIX="$PWD/$BUILD/wineprefix"
export WINEARCH=win64
export WINELOADER="$WINE"
export WINESERVER
export WINEDEBUG=-all
# No Mono or Gecko installers, and no wine stand-in for the packet driver: the
# tests see a Windows without Npcap or libssh, so the fallbacks are what runs.
export WINEDLLOVERRIDES="mscoree,mshtml=;wpcap=d"
export QV_EXPECT_MISSING="pcap ssh"
# Console programs only: never touch a desktop that happens to be there.
unset DISPLAY WAYLAND_DISPLAY

stop_wine() { "$WINESERVER" -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

logs="$BUILD/test-logs"
rm -rf "$logs"
mkdir -p "$logs"
# One server for the prefix's creation and all the programs instead of one
# start-up each; a server left over from an interrupted run goes first.
mkdir -p "$WINEPREFIX"
stop_wine
"$WINESERVER" -p
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout -k 10 300 "$WINE" wineboot -i >"$logs/wineboot.log" 2>&1 || true
fi
booted=$(date +%s)

passed=0
failed=0
failed_names=()
shopt -s nullglob
programs=("$BUILD"/tests/test_core_*.exe)
if [ ${#programs[@]} -eq 0 ]; then
    echo "No hay programas de prueba en $BUILD/tests." >&2
    exit 1
fi
for exe in "${programs[@]}"; do
    name=$(basename "$exe" .exe)
    log="$logs/$name.log"
    set +e
    (cd "$BUILD/tests" && timeout -k 10 "$TEST_LIMIT" "$WINE" "./$name.exe" --gtest_color=no) \
        >"$log" 2>&1
    rc=$?
    set -e
    summary=$(grep -E '^\[  (PASSED|FAILED) +\] [0-9]+ test' "$log" | tr '\n' ' ' || true)
    if [ "$rc" -eq 0 ] && grep -q '^\[  PASSED  \]' "$log"; then
        passed=$((passed + 1))
        echo "PASS  $name  $summary"
        # Say what was skipped and why: a skip must never pass silently.
        grep -B1 -E '^\[  SKIPPED \] [A-Za-z]' "$log" | grep -vE '^\[  SKIPPED|^--$' |
            sed 's/^/        skipped: /' || true
    else
        failed=$((failed + 1))
        failed_names+=("$name")
        [ "$rc" -eq 124 ] && summary="no terminó en $TEST_LIMIT s"
        echo "FAIL  $name  (código $rc) $summary"
        sed 's/^/    | /' "$log"
    fi
done
finished=$(date +%s)

echo "Windows (mingw-w64, wine): compilación $((built - started)) s," \
    "prefijo $((booted - built)) s, pruebas $((finished - booted)) s"
[ ${#failed_names[@]} -gt 0 ] && echo "Fallaron: ${failed_names[*]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
