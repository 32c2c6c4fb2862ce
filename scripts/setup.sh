#!/usr/bin/env bash
# Installs the Debian packages Quorvel needs (only those missing), then
# configures and builds it in build/. Used by both README commands.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libgtest-dev googletest
  libpcap0.8 libpcap-dev libssh-4 libssh-dev
  libwireshark-data
  iputils-ping net-tools traceroute iproute2 procps netbase
  fonts-dejavu-core fonts-noto-color-emoji
  xvfb xauth
)
# What the test command needs besides: lab peers and the tools the benchmarks compare with.
if [ "${QUORVEL_SETUP_TESTS:-0}" = 1 ]; then
  PACKAGES+=(openssh-server openssh-client nmap tcpdump iptables)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Instalando: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
