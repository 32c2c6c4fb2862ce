#!/usr/bin/env bash
# Builds the capture lab (fixture set-up). Without root: nothing to build, the
# lab tests skip themselves.
set -euo pipefail
here=$(dirname "$0")
source "$here/../common.sh"
source "$here/lab.sh"
[ "$(id -u)" -eq 0 ] || { echo "capture lab: needs root; the lab tests will skip"; exit 0; }
qv7_lab_up
# Neighbours known up front, so the first probe frames find their peers.
ip netns exec qv7probe ping -c1 -W1 10.77.1.20 >/dev/null || true
ip netns exec qv7probe ping -c1 -W1 10.77.1.30 >/dev/null || true
ip netns exec qv7probe ping -c1 -W1 10.77.1.40 >/dev/null || true
echo "capture lab up"
