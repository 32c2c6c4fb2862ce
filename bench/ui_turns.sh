#!/usr/bin/env bash
# Builds and runs the event-loop turn benchmark of the main window (offscreen, loopback only).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" -j2 --target bench_ui_turns >/dev/null
QT_QPA_PLATFORM=offscreen "$build/bench/bench_ui_turns"
