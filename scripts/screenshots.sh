#!/usr/bin/env bash
# Screenshots of every tab at the window's default size, under Xvfb:
#   scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]    (default: build, BUILD_DIR/screens/now)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-$build/screens/now}
cmake --build "$build" -j2 --target bench_ui_screens >/dev/null
xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bench/bench_ui_screens" "$out"
