#!/usr/bin/env bash
# Builds and runs the connections benchmark inside namespace qv6-bench.
#   bench/connections_bench.sh            (after: cmake --build build --target quorvel_ui)
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/lab/common.sh
lab_require_root
out=build/bench_connections
g++ -O2 -std=c++20 -fPIC -Isrc -Ibuild/quorvel_ui_autogen/include \
  bench/connections_bench.cpp build/libquorvel_ui.a build/libquorvel_core.a \
  $(pkg-config --cflags --libs Qt6Widgets) -o "$out"
ns=qv6-bench
lab_clean "$ns"
trap 'lab_clean "$ns"' EXIT
lab_ns "$ns"
ip netns exec "$ns" "$out"
