#!/usr/bin/env bash
# Installs the Debian packages Quorvel needs (only those missing), then
# configures and builds it in build/. Used by both README commands.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n libgl-dev
  libgtest-dev googletest
  libpcap0.8 libpcap-dev libssh-4 libssh-dev
  nlohmann-json3-dev
  libwireshark-data
  iputils-ping net-tools traceroute iproute2 procps netbase
  fonts-dejavu-core fonts-noto-color-emoji
  xvfb xauth
)
# What the test command needs besides: lab peers, the analyzers that read our
# capture files back (tcpdump, tshark with capinfos), the tools the benchmarks
# compare with, and clang with libFuzzer for the fuzz targets.
if [ "${QUORVEL_SETUP_TESTS:-0}" = 1 ]; then
  PACKAGES+=(openssh-server openssh-client nmap tcpdump tshark iptables nftables clang-14 libclang-rt-14-dev)
fi

. scripts/apt-install.sh
install_missing "${PACKAGES[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
