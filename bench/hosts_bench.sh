#!/usr/bin/env bash
# Builds and runs the name-file benchmark (after: cmake --build build --target quorvel_core).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/bench_hosts
g++ -O2 -std=c++20 -Isrc bench/hosts_bench.cpp build/libquorvel_core.a -ldl -lpthread -o "$out"
"$out"
