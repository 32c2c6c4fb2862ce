#!/usr/bin/env bash
# Packs the Windows program for users: build-win-qt/quorvel-windows.zip with
#   Quorvel/quorvel.exe   the whole program (Qt linked in statically)
#   Quorvel/ssh.dll       the SSH client for the switch read (libssh, mbedTLS)
#   Quorvel/manuf         the vendor file, beside the program where it looks
#   Quorvel/LEEME.txt     what is in the folder, what Npcap adds, the licences
#   Quorvel/LICENCIAS/    the licence texts of Qt, libssh and mbedTLS
# Builds quorvel.exe first when build-win-qt/ has none (scripts/windows-test.sh
# makes that folder); ssh.dll and the licence texts come from the cache of
# scripts/windows-qt.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

QT_BUILD=build-win-qt
MANUF=/usr/share/wireshark/manuf
ZIP="$QT_BUILD/quorvel-windows.zip"

. scripts/apt-install.sh
install_missing zip unzip libwireshark-data

if [ -f "$QT_BUILD/CMakeCache.txt" ]; then
    cmake --build "$QT_BUILD" -j"$(nproc)" --target quorvel
fi
if [ ! -f "$QT_BUILD/quorvel.exe" ]; then
    echo "No hay $QT_BUILD/quorvel.exe: ejecuta antes scripts/windows-test.sh" \
        "(con Qt para Windows en la caché)." >&2
    exit 1
fi
[ -f "$MANUF" ] || { echo "No se encontró $MANUF (paquete libwireshark-data)." >&2; exit 1; }
qt_prefix=$(scripts/windows-qt.sh --where | tail -n1)
for f in "$qt_prefix/ssh/ssh.dll" "$qt_prefix/licences/libssh/COPYING"; do
    [ -f "$f" ] || { echo "No se encontró $f: ejecuta antes scripts/windows-qt.sh." >&2; exit 1; }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir="$stage/Quorvel"
mkdir -p "$dir"
cp "$QT_BUILD/quorvel.exe" "$dir/"
cp "$MANUF" "$dir/manuf"
cp "$qt_prefix/ssh/ssh.dll" "$dir/"
cp -r "$qt_prefix/licences" "$dir/LICENCIAS"
# Windows' Notepad of old wants CRLF line ends.
sed 's/$/\r/' >"$dir/LEEME.txt" <<'TEXT'
Quorvel — LAN Diagnostic Suite para Windows
===========================================

Descomprime la carpeta Quorvel donde quieras y abre quorvel.exe. No necesita
instalación: todo lo que usa va en esta carpeta, salvo Npcap.

Para todas las funciones, ejecútalo como administrador (clic derecho →
'Ejecutar como administrador'): sin ese permiso no se puede capturar paquetes,
cambiar reglas del Firewall ni editar el archivo hosts.

Qué hay en la carpeta (deja juntos estos archivos):

quorvel.exe
    El programa, con Qt dentro.

ssh.dll
    El cliente SSH (libssh con mbedTLS) con el que la pestaña Hosts / Cisco lee
    la tabla MAC de un switch. Las claves de los switches aceptados se guardan
    en %APPDATA%\Quorvel\known_hosts.

manuf
    La base de fabricantes por MAC (OUI). Sin ella la columna de fabricante
    queda vacía.

LICENCIAS
    Los textos de las licencias de lo que lleva el programa.

Npcap (https://npcap.com)
    Añade el barrido ARP, la captura de paquetes y la detección de modo
    promiscuo. Instálalo con su instalador, con la opción 'WinPcap
    API-compatible mode'. No hace falta reiniciar Windows, pero sí cerrar y
    volver a abrir Quorvel. Sin Npcap el barrido de la red usa ping.

Al arrancar, la barra de estado dice qué opcionales faltan.

Licencias
    Quorvel lleva dentro, sin cambios salvo donde se indica:
      - Qt 6 (qtbase), bajo la GNU LGPL versión 3 (LICENCIAS\Qt, con las
        licencias de las bibliotecas que Qt incluye). Lleva un arreglo en su
        motor de fuentes de Windows: una fuente sin contornos (por ejemplo un
        emoji en color solo de mapa de bits) se salta en vez de hacer caer el
        programa.
      - libssh, bajo la GNU LGPL versión 2.1 (LICENCIAS\libssh).
      - mbedTLS, bajo la licencia Apache 2.0 (LICENCIAS\mbedTLS).
    Su código fuente es el de los paquetes fuente de Debian qt6-base, libssh y
    mbedtls; ssh.dll se puede sustituir por otra compilación de libssh de 64
    bits con el mismo nombre.
TEXT
rm -f "$ZIP"
(cd "$stage" && zip -q -r -X - Quorvel) >"$ZIP"
unzip -l "$ZIP"
echo "Paquete: $ZIP ($(du -h "$ZIP" | cut -f1))"
