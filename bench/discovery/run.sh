#!/usr/bin/env bash
# Benchmark of LAN discovery on the lab segment (tests/lab/discovery/lab.sh):
# both sweeps, the quick probe of a host that drops TCP and its full scan,
# beside nmap on the same lab. Needs root; builds what it needs in build/.
# Usage: bench/discovery/run.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
cmake --build "$build" -j2 --target bench_discovery qv_lab_listen >/dev/null
. "$root/tests/lab/discovery/lab.sh"
lab_require_root
QV5_LISTEN=$build/tests/qv_lab_listen
trap qv5_down EXIT
qv5_up >/dev/null

echo "== Quorvel (engine) =="
lab_run "$QV5_PROBE" "$build/bench/bench_discovery" "$QV5_LAN.0/24" "$QV5_LAN.50"

if command -v nmap >/dev/null 2>&1; then
  echo "== nmap, same lab =="
  t() {
    local what=$1
    shift
    local s e
    s=$(date +%s.%N)
    out=$(lab_run "$QV5_PROBE" "$@" 2>&1 | grep -E "hosts? up|open|filtered" | tail -1)
    e=$(date +%s.%N)
    printf "%-44s %7.2f s   %s\n" "$what" "$(awk -v a="$s" -v b="$e" 'BEGIN{print b-a}')" "$out"
  }
  t "nmap -sn $QV5_LAN.0/24" nmap -sn "$QV5_LAN.0/24"
  t "nmap -sn -n $QV5_LAN.0/24" nmap -sn -n "$QV5_LAN.0/24"
  t "nmap -sT -p1-1024 $QV5_LAN.50" nmap -sT -p1-1024 "$QV5_LAN.50"
  t "nmap -sT -p1-1024 -n $QV5_LAN.50" nmap -sT -p1-1024 -n "$QV5_LAN.50"
else
  echo "nmap not installed: only the engine's figures"
fi
