#!/usr/bin/env bash
# Builds the discovery lab (see lab.sh).
# Usage: setup.sh PATH-TO-qv_lab_listen [PATH-TO-qv_lab_late_host]
set -euo pipefail
. "$(dirname "$0")/lab.sh"
lab_require_root
QV5_LISTEN=${1:?usage: setup.sh PATH-TO-qv_lab_listen [PATH-TO-qv_lab_late_host]}
QV5_LATE_HOST=${2:-$(dirname "$QV5_LISTEN")/qv_lab_late_host}
trap 'qv5_down' ERR
qv5_up
echo "discovery lab up: $QV5_LAN.0/24 in $QV5_PROBE"
