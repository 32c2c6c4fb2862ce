#!/usr/bin/env bash
# Runs a test binary as root but without CAP_NET_RAW: raw and packet sockets
# are refused as for a user without administrator rights. Not root: the
# binary runs as it is (and its tests skip, saying why).
set -uo pipefail
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
  exec "$@"
fi
exec env QV7_NO_RAW=1 setpriv --bounding-set -net_raw --inh-caps -net_raw "$@"
