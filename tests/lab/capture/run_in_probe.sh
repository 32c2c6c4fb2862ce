#!/usr/bin/env bash
# Runs a test binary inside the probe namespace (directly when not root: it
# then skips, saying why).
set -uo pipefail
if [ "$(id -u)" -ne 0 ] || ! ip netns list 2>/dev/null | grep -q '^qv7probe\b'; then
  exec "$@"
fi
exec ip netns exec qv7probe "$@"
