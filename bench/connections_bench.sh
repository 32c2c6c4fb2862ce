#!/usr/bin/env bash
# Builds and runs the connections benchmark inside namespace qv6-bench.
#   bench/connections_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/lab/common.sh
lab_require_root
build=build
cmake --build "$build" -j2 --target bench_connections >/dev/null
ns=qv6-bench
lab_clean "$ns"
trap 'lab_clean "$ns"' EXIT
lab_ns "$ns"
ip netns exec "$ns" "$build/bench/bench_connections"
