#!/usr/bin/env bash
# Builds and runs the name-file benchmark (after: cmake --build build --target quorvel_core).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/bench_hosts
g++ -O2 -std=c++20 -Isrc bench/hosts_bench.cpp build/libquorvel_core.a -ldl -lpthread -o "$out"
"$out"

# The tab over the same file size (after: cmake --build build --target quorvel_ui).
g++ -O2 -std=c++20 -fPIC -Isrc -Ibuild/quorvel_ui_autogen/include bench/hosts_tab_bench.cpp \
  build/libquorvel_ui.a build/libquorvel_core.a $(pkg-config --cflags --libs Qt6Widgets) -ldl \
  -o build/bench_hosts_tab
build/bench_hosts_tab
