#!/usr/bin/env bash
# Cross-builds the engines and their tests for 64-bit Windows (mingw-w64) in
# build-win/ and runs every core test program under wine64, in a wine prefix
# of its own (build-win/wineprefix). Then, with Qt for Windows at hand (see
# scripts/windows-qt.sh), builds the whole program, quorvel.exe, and the UI
# tests in build-win-qt/, runs those tests offscreen under wine and starts
# quorvel.exe on a virtual X server until its window shows, with a screenshot
# (build-win-qt/quorvel-window.png), and packs it for users
# (scripts/windows-package.sh). The packed zip is then tried as a user gets it:
# unpacked into an empty folder of a fresh wine prefix, where quorvel.exe must
# start and miss nothing but Npcap; and, as root, the switch MAC table is read
# through its ssh.dll inside the SSH switch lab (tests/lab/hosts/lab.sh).
# Last, quorvel.exe and one UI test program run on the Windows platform with
# every font of the machine, the colour emoji font included.
# Exits non-zero when anything fails.
#
#   QV_BUILD_QT=never  use Qt for Windows only when its cache is there, and
#                      say plainly that the program was skipped when not
#   QV_BUILD_QT=auto   build the cache first when it is missing (about
#                      11 minutes of two free cores; see scripts/windows-qt.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

QV_BUILD_QT=${QV_BUILD_QT:-never}
PACKAGES=(cmake g++-mingw-w64-x86-64 wine64 googletest nlohmann-json3-dev)
PROGRAM_PACKAGES=(xvfb x11-utils imagemagick fonts-dejavu-core fonts-noto-color-emoji unzip qt6-translations-l10n
    openssh-server openssh-client iproute2 passwd)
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

# on_display CMD...: runs a command with a virtual X server of its own as
# DISPLAY, for the Windows platform of the Qt programs. The wine server starts
# afresh: the desktop process of the prefix so far ran without a display, and
# wine would draw the windows nowhere.
on_display() (
    local xvfb_pid number="" displayfile
    "$WINESERVER" -k >/dev/null 2>&1 || true
    "$WINESERVER" -w >/dev/null 2>&1 || true
    displayfile=$(mktemp)
    # Xvfb picks a free display and writes its number to that file.
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
    xvfb_pid=$!
    # The wine processes and the X server go when this ends; the command's
    # status stays the result.
    trap '"$WINESERVER" -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -f "$displayfile"' EXIT
    for _ in $(seq 100); do
        number=$(tr -dc 0-9 <"$displayfile" || true)
        [ -n "$number" ] && break
        sleep 0.1
    done
    [ -n "$number" ] || { echo "Xvfb no arrancó."; return 1; }
    export DISPLAY=":$number"
    "$@"
)

# show_window EXE PNG: starts the program on a virtual X server of its own,
# waits for its main window by the title, takes a screenshot and checks that
# the program is still running afterwards; its last line says how long it took.
TITLE_PART="LAN Diagnostic Suite"
show_window() { on_display window_on_display "$@"; }
window_on_display() (
    local exe=$1 png=$2 program_pid="" id="" waited=0 rc
    trap '[ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true' EXIT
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

# package_in_fresh_prefix ZIP: unpacks the zip into an empty folder of a new
# wine prefix and starts quorvel.exe there; it must show its window and say
# that nothing is missing but the packet driver.
package_in_fresh_prefix() (
    local zip=$1 place
    place=$(mktemp -d)
    trap 'rm -rf "$place"' EXIT
    unzip -q "$zip" -d "$place/unpacked"
    export WINEPREFIX="$place/wineprefix"
    mkdir -p "$WINEPREFIX"
    timeout -k 10 300 "$WINE" wineboot -i >"$place/wineboot.log" 2>&1 || true
    show_window "$place/unpacked/Quorvel/quorvel.exe" "$QT_BUILD/quorvel-package.png" || return 1
    local log="$QT_BUILD/quorvel-package.png.log"
    if ! grep -q "Npcap" "$log"; then
        echo "El aviso de arranque no nombra Npcap:"; cat "$log"; return 1
    fi
    # The list of what is missing, without the install hint after the "|".
    if sed -n 's/.*Opcionales no instalados: \([^|]*\)|.*/\1/p' "$log" | grep -qE "ssh|manuf"; then
        echo "El programa del paquete echa en falta algo que el paquete lleva:"; cat "$log"
        return 1
    fi
    echo "paquete en un prefijo nuevo: ventana y solo falta Npcap"
)

# switch_through_package ZIP EXE: the SSH switch lab up as root, and the
# Windows switch test program run under wine inside its namespace from the
# unpacked package, so that it loads the package's ssh.dll.
switch_through_package() (
    local zip=$1 exe=$2 place lab=tests/lab/hosts/lab.sh password=qv9-Lab-pass rc
    place=$(mktemp -d)
    # The lab user's login shell lies below it.
    chmod 755 "$place"
    trap 'sh "$lab" down >/dev/null 2>&1 || true; rm -rf "$place"' EXIT
    unzip -q "$zip" -d "$place"
    cp "$exe" "$place/Quorvel/"
    mkdir -p "$place/lab"
    sh "$lab" up "$place/lab" "$password" qv9-enable-secret || return 1
    ssh-keygen -q -t ed25519 -N '' -f "$place/otherkey"
    export QV_SWITCH_PASSWORD=$password
    QV_SWITCH_FINGERPRINT=$(ssh-keygen -l -f "$place/lab/hostkey.pub" | awk '{print $2}')
    QV_SWITCH_KEY=$(cat "$place/lab/hostkey.pub")
    QV_SWITCH_OTHER_KEY=$(cat "$place/otherkey.pub")
    export QV_SWITCH_FINGERPRINT QV_SWITCH_KEY QV_SWITCH_OTHER_KEY
    cd "$place/Quorvel"
    set +e
    timeout -k 10 "$TEST_LIMIT" ip netns exec qv9ssh "$WINE" "./$(basename "$exe")" --gtest_color=no
    rc=$?
    set -e
    return "$rc"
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
        test_ui_tab_firewall_nft test_ui_tab_hosts)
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
        zip_file="$QT_BUILD/quorvel-windows.zip"
        if [ -f "$zip_file" ]; then
            if package_in_fresh_prefix "$zip_file" >"$logs/package-fresh.log" 2>&1; then
                passed=$((passed + 1))
                echo "PASS  paquete en un prefijo nuevo  $(tail -n1 "$logs/package-fresh.log")"
            else
                failed=$((failed + 1))
                failed_names+=(paquete-prefijo-nuevo)
                echo "FAIL  paquete en un prefijo nuevo"
                sed 's/^/    | /' "$logs/package-fresh.log"
            fi
            if [ "$(id -u)" -ne 0 ]; then
                echo "SKIP  test_wine_switch  (el laboratorio del switch SSH necesita root)"
            elif switch_through_package "$zip_file" "$BUILD/tests/test_wine_switch.exe" \
                >"$logs/test_wine_switch.log" 2>&1; then
                passed=$((passed + 1))
                echo "PASS  test_wine_switch  (ssh.dll del paquete, laboratorio qv9ssh)" \
                    "$(grep -E '^\[  PASSED +\]' "$logs/test_wine_switch.log" || true)"
            else
                failed=$((failed + 1))
                failed_names+=(test_wine_switch)
                echo "FAIL  test_wine_switch"
                sed 's/^/    | /' "$logs/test_wine_switch.log"
            fi
        fi
        packaged=$(date +%s)

        # Every font of the machine, the colour emoji font without outlines
        # included: the Windows font engine must skip what it cannot measure.
        if ! env -u FONTCONFIG_FILE fc-list 2>/dev/null | grep -q "Noto Color Emoji"; then
            failed=$((failed + 1))
            failed_names+=(fuentes)
            echo "FAIL  fuentes: Noto Color Emoji no está instalada (paquete fonts-noto-color-emoji)"
        elif [ -f "$QT_BUILD/quorvel.exe" ]; then
            if (unset FONTCONFIG_FILE
                show_window "$QT_BUILD/quorvel.exe" "$QT_BUILD/quorvel-all-fonts.png") \
                >"$logs/quorvel-all-fonts.log" 2>&1; then
                passed=$((passed + 1))
                echo "PASS  quorvel.exe con todas las fuentes  $(tail -n1 "$logs/quorvel-all-fonts.log")"
            else
                failed=$((failed + 1))
                failed_names+=(quorvel.exe-todas-las-fuentes)
                echo "FAIL  quorvel.exe con todas las fuentes"
                sed 's/^/    | /' "$logs/quorvel-all-fonts.log"
            fi
            # Without Segoe UI Emoji, wine falls back to the colour emoji
            # font for the icons; GDI reads its bitmaps at their one size
            # (136 px), so a line with an icon grows that tall and the
            # smallest-window layout test cannot hold there. The program
            # itself prefers Segoe UI Emoji, which every Windows has.
            fonts_ui_test="$QT_BUILD/test_ui_main_window.exe"
            [ -f "$fonts_ui_test" ] || fonts_ui_test="$QT_BUILD/tests/test_ui_main_window.exe"
            if [ -f "$fonts_ui_test" ]; then
                set +e
                (unset FONTCONFIG_FILE
                    cd "$(dirname "$fonts_ui_test")" &&
                    on_display timeout -k 10 "$UI_TEST_LIMIT" "$WINE" \
                        ./test_ui_main_window.exe --gtest_color=no \
                        --gtest_filter=-MainWindow.CaptureTabKeepsEveryControlWholeAtTheSmallestWindow) \
                    >"$logs/test_ui_main_window-all-fonts.log" 2>&1
                rc=$?
                set -e
                if [ "$rc" -eq 0 ]; then
                    passed=$((passed + 1))
                    echo "PASS  test_ui_main_window con todas las fuentes (plataforma windows)" \
                        "$(grep -E '^\[  PASSED +\]' "$logs/test_ui_main_window-all-fonts.log" || true)"
                else
                    failed=$((failed + 1))
                    failed_names+=(test_ui_main_window-todas-las-fuentes)
                    echo "FAIL  test_ui_main_window con todas las fuentes (código $rc)"
                    sed 's/^/    | /' "$logs/test_ui_main_window-all-fonts.log"
                fi
            fi
        fi
        fonts_done=$(date +%s)
        times+=", quorvel.exe y pruebas de interfaz: compilación $((program_built - program_started)) s,"
        times+=" pruebas $((ui_tested - program_built)) s, ventana $((shown - ui_tested)) s,"
        times+=" paquete $((packaged - shown)) s, todas las fuentes $((fonts_done - packaged)) s"
    fi
fi

echo "Windows (mingw-w64, wine): $times"
[ ${#failed_names[@]} -gt 0 ] && echo "Fallaron: ${failed_names[*]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
