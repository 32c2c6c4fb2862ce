#!/usr/bin/env bash
# Builds and runs the name-file benchmark, then the tab over the same file size.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
cmake --build "$build" -j2 --target bench_hosts bench_hosts_tab >/dev/null
"$build/bench/bench_hosts"
"$build/bench/bench_hosts_tab"
