#!/usr/bin/env bash
# Cross-builds the engines and their tests for 64-bit Windows (mingw-w64) in
# build-win/ and runs every core test program under wine64, in a wine prefix
# of its own (build-win/wineprefix). Then, with Qt for Windows at hand (see
# scripts/windows-qt.sh), builds the whole program, quorvel.exe, and the UI
# tests in build-win-qt/, runs those tests offscreen under wine and starts
# quorvel.exe on a virtual X server until its window shows, with a screenshot
# (build-win-qt/quorvel-window.png), and packs it for users
# (scripts/windows-package.sh). Exits non-zero when anything fails.
#
#   QV_BUILD_QT=never  use Qt for Windows only when its cache is there, and
#                      say plainly that the program was skipped when not
#   QV_BUILD_QT=auto   build the cache first when it is missing (about
#                      11 minutes of two free cores; see scripts/windows-qt.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

QV_BUILD_QT=${QV_BUILD_QT:-never}
PACKAGES=(cmake g++-mingw-w64-x86-64 wine64 googletest nlohmann-json3-dev)
PROGRAM_PACKAGES=(xvfb x11-utils imagemagick fonts-dejavu-core)
GTEST_SOURCES=/usr/src/googletest
BUILD=build-win
QT_BUILD=build-win-qt
TEST_LIMIT=600    # seconds per test program, against hangs
UI_TEST_LIMIT=300 # seconds per UI test program
WINDOW_LIMIT=120  # seconds for quorvel.exe's window to show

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
# Outline fonts only: wine fails on a bitmap-only colour emoji font, and Qt
# crashes on that failure while it lists the fonts.
export FONTCONFIG_FILE="$PWD/scripts/wine-fonts.conf"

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
# run_tests LIMIT EXE...: runs each test program in its own folder.
run_tests() {
local limit=$1 exe name log rc summary
shift
for exe in "$@"; do
    name=$(basename "$exe" .exe)
    log="$logs/$name.log"
    set +e
    (cd "$(dirname "$exe")" && timeout -k 10 "$limit" "$WINE" "./$name.exe" --gtest_color=no) \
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
    elif [ "$rc" -eq 77 ] && grep -q '^\[  SKIPPED \]' "$log" && ! grep -q '^\[  FAILED  \]' "$log"; then
        # Every test in the program skipped (the tests' main exits 77 then).
        echo "SKIP  $name  (se omitieron todas sus pruebas)"
        grep -B1 -E '^\[  SKIPPED \] [A-Za-z]' "$log" | grep -vE '^\[  SKIPPED|^--$' |
            sed 's/^/        skipped: /' || true
    else
        failed=$((failed + 1))
        failed_names+=("$name")
        if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
            summary="no terminó en $limit s; la última prueba empezada: $(grep -E '^\[ RUN +\]' "$log" | tail -n1)"
        fi
        echo "FAIL  $name  (código $rc) $summary"
        sed 's/^/    | /' "$log"
    fi
done
}
run_tests "$TEST_LIMIT" "${programs[@]}"
finished=$(date +%s)
times="compilación $((built - started)) s, prefijo $((booted - built)) s, pruebas $((finished - booted)) s"

# show_window EXE PNG: starts the program on a virtual X server of its own,
# waits for its main window by the title, takes a screenshot and checks that
# the program is still running afterwards; its last line says how long it took.
TITLE_PART="LAN Diagnostic Suite"
show_window() (
    local exe=$1 png=$2 xvfb_pid program_pid="" id="" waited=0 rc number=""
    # A fresh wine server: the desktop process of this prefix so far ran
    # without a display, and wine would draw the window nowhere.
    "$WINESERVER" -k >/dev/null 2>&1 || true
    "$WINESERVER" -w >/dev/null 2>&1 || true
    # Xvfb picks a free display and writes its number to that file.
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$png.display" >/dev/null 2>&1 &
    xvfb_pid=$!
    # The program's wine processes and the X server go when this ends.
    trap '[ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null; "$WINESERVER" -k 2>/dev/null; kill "$xvfb_pid" 2>/dev/null' EXIT
    for _ in $(seq 100); do
        number=$(tr -dc 0-9 <"$png.display" || true)
        [ -n "$number" ] && break
        sleep 0.1
    done
    [ -n "$number" ] || { echo "Xvfb no arrancó."; return 1; }
    export DISPLAY=":$number"
    "$WINE" "$exe" >"$png.log" 2>&1 &
    program_pid=$!
    local started=$SECONDS
    while [ $((SECONDS - started)) -lt "$WINDOW_LIMIT" ]; do
        if ! kill -0 "$program_pid" 2>/dev/null; then
            wait "$program_pid" && rc=0 || rc=$?
            echo "quorvel.exe terminó antes de mostrar su ventana (código $rc):"
            cat "$png.log"
            return 1
        fi
        id=$(xwininfo -root -tree 2>/dev/null | grep -F "$TITLE_PART" | awk '{print $1}' | head -n1 || true)
        if [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
            break
        fi
        id=""
        sleep 1
    done
    waited=$((SECONDS - started))
    if [ -z "$id" ]; then
        echo "La ventana \"$TITLE_PART\" no apareció en $WINDOW_LIMIT s. Ventanas:"
        xwininfo -root -tree 2>/dev/null | grep -E '^ +0x' | head -n 20 || true
        cat "$png.log"
        return 1
    fi
    sleep 3  # its first paint, and time to fall over if it is going to
    import -window "$id" "$png" || { echo "No se pudo tomar la captura."; return 1; }
    if ! kill -0 "$program_pid" 2>/dev/null; then
        echo "quorvel.exe terminó justo después de mostrar su ventana:"
        cat "$png.log"
        return 1
    fi
    echo "ventana en ${waited} s, captura en $png"
)

# The whole program needs Qt built for Windows: from its cache, or built here.
qt_prefix=$(scripts/windows-qt.sh --where | tail -n1)
if [ ! -f "$qt_prefix/.complete" ] && [ "$QV_BUILD_QT" = auto ]; then
    stop_wine
    qt_started=$(date +%s)
    if qt_prefix=$(scripts/windows-qt.sh | tail -n1); then
        times+=", Qt para Windows $(($(date +%s) - qt_started)) s"
    else
        echo "FAIL  Qt para Windows no se pudo compilar (scripts/windows-qt.sh)"
        failed=$((failed + 1))
        failed_names+=(windows-qt)
    fi
    "$WINESERVER" -p
fi
if [ ! -f "$qt_prefix/.complete" ]; then
    echo "Qt para Windows no está en la caché: se omiten quorvel.exe y las pruebas de interfaz"
    echo "    (se crea con scripts/windows-qt.sh, o QV_BUILD_QT=auto; $qt_prefix)"
else
    install_missing "${PROGRAM_PACKAGES[@]}"
    program_started=$(date +%s)
    # These drive the tabs through stand-in shell scripts (ping, netsh, ip)
    # and POSIX sockets: Linux only until they get Windows stand-ins.
    ui_linux_only=(test_ui_tab_connections test_ui_tab_discovery test_ui_tab_firewall
        test_ui_tab_hosts)
    ui_targets=(quorvel)
    for src in tests/ui/test_*.cpp; do
        stem=$(basename "$src" .cpp)
        target="test_ui_${stem#test_}"
        if [[ " ${ui_linux_only[*]} " == *" $target "* ]]; then
            echo "SKIP  $target  (usa programas sustitutos de shell y sockets POSIX: solo Linux)"
            continue
        fi
        ui_targets+=("$target")
    done
    # A tree set up against another Qt (an older cache key) starts afresh.
    if [ -f "$QT_BUILD/CMakeCache.txt" ] && ! grep -qxE \
        "CMAKE_TOOLCHAIN_FILE:[A-Z]+=$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
        "$QT_BUILD/CMakeCache.txt"; then
        rm -rf "$QT_BUILD/CMakeCache.txt" "$QT_BUILD/CMakeFiles"
    fi
    qt_generator=()
    command -v ninja >/dev/null 2>&1 && qt_generator=(-G Ninja)
    [ -f "$QT_BUILD/CMakeCache.txt" ] && qt_generator=()
    # Qt's own toolchain file finds the Qt in the cache and hands the
    # compilers over to ours.
    if ! cmake -S . -B "$QT_BUILD" "${qt_generator[@]}" --no-warn-unused-cli \
        -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DQUORVEL_GTEST_SOURCE_DIR="$GTEST_SOURCES" >"$logs/configure-qt.log" 2>&1; then
        tail -n 30 "$logs/configure-qt.log"
        echo "FAIL  la configuración de quorvel.exe para Windows falló."
        failed=$((failed + 1))
        failed_names+=(quorvel.exe)
    else
        # The program first: a UI test that does not build must not hide it.
        rm -f "$QT_BUILD/quorvel.exe"
        cmake --build "$QT_BUILD" -j"$(nproc)" --target quorvel || true
        ui_programs=()
        for target in "${ui_targets[@]:1}"; do
            # Qt's project set-up puts every Windows executable at the top
            # of the build tree, beside the DLLs a shared Qt would need.
            rm -f "$QT_BUILD/$target.exe" "$QT_BUILD/tests/$target.exe"
            if cmake --build "$QT_BUILD" -j"$(nproc)" --target "$target" >"$logs/$target-build.log" 2>&1; then
                if [ -f "$QT_BUILD/$target.exe" ]; then
                    ui_programs+=("$QT_BUILD/$target.exe")
                else
                    ui_programs+=("$QT_BUILD/tests/$target.exe")
                fi
            else
                failed=$((failed + 1))
                failed_names+=("$target")
                echo "FAIL  $target  no compila para Windows:"
                grep -E 'error|Error' "$logs/$target-build.log" | head -n 20 | sed 's/^/    | /'
            fi
        done
        program_built=$(date +%s)
        # Offscreen, Qt draws with the fonts of one folder of its own.
        fonts="$PWD/$QT_BUILD/fonts"
        mkdir -p "$fonts"
        cp -f /usr/share/fonts/truetype/dejavu/*.ttf "$fonts/"
        if [ ${#ui_programs[@]} -gt 0 ]; then
            # Exported: assignments before a shell function do not reach
            # the programs it starts.
            # Wine keeps the Unix QT_* variables from Windows programs; their
            # WINE-prefixed names reach them without the prefix.
            export WINEQT_QPA_PLATFORM=offscreen WINEQT_QPA_FONTDIR="Z:$fonts"
            run_tests "$UI_TEST_LIMIT" "${ui_programs[@]}"
            unset WINEQT_QPA_PLATFORM WINEQT_QPA_FONTDIR
        fi
        ui_tested=$(date +%s)
        if [ ! -f "$QT_BUILD/quorvel.exe" ]; then
            failed=$((failed + 1))
            failed_names+=(quorvel.exe)
            echo "FAIL  quorvel.exe no compila para Windows."
        elif show_window "$QT_BUILD/quorvel.exe" "$QT_BUILD/quorvel-window.png" \
            >"$logs/quorvel-window.log" 2>&1; then
            passed=$((passed + 1))
            echo "PASS  quorvel.exe  $(tail -n1 "$logs/quorvel-window.log")"
        else
            failed=$((failed + 1))
            failed_names+=(quorvel.exe)
            echo "FAIL  quorvel.exe"
            sed 's/^/    | /' "$logs/quorvel-window.log"
        fi
        shown=$(date +%s)
        # The zip a user gets, from the program just tried.
        if [ -f "$QT_BUILD/quorvel.exe" ]; then
            if scripts/windows-package.sh >"$logs/package.log" 2>&1; then
                passed=$((passed + 1))
                echo "PASS  paquete  $(tail -n1 "$logs/package.log")"
            else
                failed=$((failed + 1))
                failed_names+=(paquete)
                echo "FAIL  paquete (scripts/windows-package.sh)"
                sed 's/^/    | /' "$logs/package.log"
            fi
        fi
        times+=", quorvel.exe y pruebas de interfaz: compilación $((program_built - program_started)) s,"
        times+=" pruebas $((ui_tested - program_built)) s, ventana $((shown - ui_tested)) s"
    fi
fi

echo "Windows (mingw-w64, wine): $times"
[ ${#failed_names[@]} -gt 0 ] && echo "Fallaron: ${failed_names[*]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
