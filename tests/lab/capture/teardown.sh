#!/usr/bin/env bash
set -uo pipefail
here=$(dirname "$0")
source "$here/../common.sh"
source "$here/lab.sh"
[ "$(id -u)" -eq 0 ] || exit 0
qv7_lab_down
echo "capture lab down"
