#!/usr/bin/env bash
# Runs a lab test binary inside the prober namespace; without root the binary
# runs where it is (without a leading setpriv, which needs root too) and skips
# its tests, saying why.
if [ "$(id -u)" -eq 0 ]; then
  QV8_LAB=1 exec ip netns exec qv8p "$@"
fi
if [ "$1" = setpriv ]; then
  shift
  while [ "${1#--}" != "$1" ]; do shift; done
fi
exec "$@"
