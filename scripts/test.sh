#!/usr/bin/env bash
# Sets up and builds, then runs every test. Lab tests need root (network namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
QUORVEL_SETUP_TESTS=1 scripts/setup.sh
cd build
ctest --output-on-failure --timeout 900
