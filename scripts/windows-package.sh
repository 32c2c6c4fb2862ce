#!/usr/bin/env bash
# Packs the Windows program for users: build-win-qt/quorvel-windows.zip with
#   Quorvel/quorvel.exe   the whole program (Qt linked in statically)
#   Quorvel/manuf         the vendor file, beside the program where it looks
#   Quorvel/LEEME.txt     what Npcap and libssh add, and where ssh.dll goes
# Builds quorvel.exe first when build-win-qt/ has none (scripts/windows-test.sh
# makes that folder; it needs Qt for Windows from scripts/windows-qt.sh).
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

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir="$stage/Quorvel"
mkdir -p "$dir"
cp "$QT_BUILD/quorvel.exe" "$dir/"
cp "$MANUF" "$dir/manuf"
# Windows' Notepad of old wants CRLF line ends.
sed 's/$/\r/' >"$dir/LEEME.txt" <<'TEXT'
Quorvel — LAN Diagnostic Suite para Windows
===========================================

Descomprime la carpeta Quorvel donde quieras y abre quorvel.exe. No necesita
instalación: Qt va dentro del programa.

Para todas las funciones, ejecútalo como administrador (clic derecho →
'Ejecutar como administrador'): sin ese permiso no se puede capturar paquetes,
cambiar reglas del Firewall ni editar el archivo hosts.

manuf
    La base de fabricantes por MAC (OUI). Déjala junto a quorvel.exe: sin ella
    la columna de fabricante queda vacía.

Npcap (opcional, https://npcap.com)
    Añade el barrido ARP, la captura de paquetes y la detección de modo
    promiscuo. Instálalo con su instalador; Quorvel lo encuentra solo
    (System32\Npcap\wpcap.dll). Sin Npcap el barrido de la red usa ping.

libssh (opcional)
    Añade la lectura de la tabla MAC de un switch Cisco por SSH (pestaña
    Hosts / Cisco). Copia ssh.dll (la versión de 64 bits de libssh) y las DLL
    que necesita (por ejemplo libcrypto-3-x64.dll y zlib1.dll) en esta misma
    carpeta, junto a quorvel.exe. Las claves de los equipos conocidos se
    guardan en %APPDATA%\Quorvel.

Al arrancar, la barra de estado dice qué opcionales faltan.
TEXT
rm -f "$ZIP"
(cd "$stage" && zip -q -r -X - Quorvel) >"$ZIP"
unzip -l "$ZIP"
echo "Paquete: $ZIP ($(du -h "$ZIP" | cut -f1))"
