#!/usr/bin/env bash
# Removes the traceroute lab and everything still running in it.
. "$(dirname "$0")/../common.sh"
[ "$(id -u)" -eq 0 ] || exit 0
lab_clean qv8
