#!/usr/bin/env bash
# Removes the discovery lab and everything still running in it.
set -uo pipefail
. "$(dirname "$0")/lab.sh"
lab_require_root
qv5_down
