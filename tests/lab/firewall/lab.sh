#!/usr/bin/env bash
# Runs the firewall lab binary inside the namespace qv3-srv, whose nftables
# ruleset is its own: the engine's nft runs change only that namespace. A
# second namespace, qv3-cli, is the client across a veth pair.
#   qv3-srv 10.33.0.1/24 fd33::1/64 (qv3s0) <-> qv3-cli 10.33.0.2/24 fd33::2/64 (qv3c0)
#   lab.sh BINARY [ARGS...]
# Without root the binary runs outside and its cases skip, saying why.
set -euo pipefail
. "$(dirname "$0")/../common.sh"

if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi
if ! command -v nft >/dev/null 2>&1; then
  echo "lab: nft is missing (Debian package nftables); skipping" >&2
  exit 77
fi

lab_clean qv3-
trap 'lab_clean qv3-' EXIT
lab_ns qv3-srv
lab_ns qv3-cli
lab_link qv3-srv qv3s0 qv3-cli qv3c0
lab_addr qv3-srv qv3s0 10.33.0.1/24
lab_addr qv3-cli qv3c0 10.33.0.2/24
ip -n qv3-srv addr add fd33::1/64 dev qv3s0 nodad
ip -n qv3-cli addr add fd33::2/64 dev qv3c0 nodad
QV3_LAB_NS=qv3-srv QV3_CLIENT_NS=qv3-cli ip netns exec qv3-srv "$@"
