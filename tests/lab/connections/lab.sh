#!/usr/bin/env bash
# Runs a connections lab binary inside a fresh namespace of its own, so that
# only the sockets the binary opens are listed, and always tears it down.
#   lab.sh NAMESPACE BINARY [ARGS...]
# Without root the binary runs outside and its cases skip, saying why.
set -euo pipefail
. "$(dirname "$0")/../common.sh"

ns=$1
shift
case "$ns" in qv6-*) ;; *) echo "lab: namespace must start with qv6-" >&2; exit 2 ;; esac

if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi

lab_clean "$ns"
trap 'lab_clean "$ns"' EXIT
lab_ns "$ns"
# A link that is down and one that is up with a lab address: the counters panel
# must list both kinds.
ip -n "$ns" link add qv6dn type veth peer name qv6dp
ip -n "$ns" link add qv6up type veth peer name qv6uq
ip -n "$ns" addr add 10.66.6.1/24 dev qv6up
ip -n "$ns" link set qv6up up
ip -n "$ns" link set qv6uq up
QV6_LAB_NS="$ns" ip netns exec "$ns" "$@"
